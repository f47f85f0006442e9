// Module top level of Velmora.WOE.Grade_Mapper.
#include "WOE/Grade_Mapper/grade_mapper.hpp"

// Builds the Python module by running each area's register function on it, starting with the
// shared imports of register_setup.
PYBIND11_MODULE(Grade_Mapper, m) {
    using namespace grade_mapper;
    register_setup(m);
    register_monotonic(m);
    register_transformer(m);
    register_lower_case(m);
    register_gains_woe(m);
    register_plot(m);
    register_transform_fns(m);
    register_mapping(m);
}
