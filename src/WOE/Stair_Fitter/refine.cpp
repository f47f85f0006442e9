#include "WOE/Stair_Fitter/stair_fitter.hpp"
namespace stair {
void register_refine(py::module_& m, py::dict& ns) { (void)m; (void)ns; }
}  // namespace stair
