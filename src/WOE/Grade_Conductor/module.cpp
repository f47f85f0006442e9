// Module top level of Velmora.WOE.Grade_Conductor.
#include "WOE/Grade_Conductor/grade_conductor.hpp"

PYBIND11_MODULE(Grade_Conductor, m) {
    using namespace grade_conductor;
    register_setup(m);
    register_woe_tables(m);
    register_class(m);
    register_functions(m);
}
