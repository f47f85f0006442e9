// Velmora.Feature.Trait_Scout: the variable-analysis report and its charts,
// the correlation filter and the VIF report.
#pragma once
#include "common/vm.hpp"

namespace trait_scout {

inline constexpr const char* kModule = "Velmora.Feature.Trait_Scout";

// A name of this module's namespace, looked up at call time.
inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// `item in seq` with the interpreter's equality.
bool contains(py::handle seq, py::handle item);

void register_insights(py::module_& m);      // VarExtractionInsights
void register_corr_filter(py::module_& m);   // var_corr_filter, CorrelationFilter

}  // namespace trait_scout
