// Velmora.Model.Prune_Walk: backward variable elimination by cumulative
// gradient-boosting importance (one round, several rounds, analysis).
#pragma once
#include "common/vm.hpp"

namespace prune_walk {

inline constexpr const char* kModule = "Velmora.Model.Prune_Walk";

inline py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// Declared built-in parameter types, checked at the call.  Exactly that
// type (None only where allowed); a subclass is refused with a note saying so.
py::object exact_list(py::handle v, const char* name, bool allow_none = false);
py::object exact_str(py::handle v, const char* name, bool allow_none = false);
py::object exact_dict(py::handle v, const char* name, bool allow_none = false);
py::object exact_tuple(py::handle v, const char* name, bool allow_none = false);
// int declaration: ints unchanged, other numbers through int(); else TypeError.
py::object int_arg(py::handle v, const char* name);
// Optional float: None stays, numbers become float; else TypeError ("float").
py::object opt_float_arg(py::handle v, const char* name);

// The round settings a round and the eliminator's run both declare, converted
// in their parameter order (seed ... nbins).
struct RoundNumbers {
    py::object seed, num_boost_round, early_stopping_rounds, threshold, min_vars, nbins;
    bool ret_perf;
};
RoundNumbers round_numbers(const vm::Args& a);

// A parameter with a string annotation.
vm::Param ann(vm::Param p, const char* annotation);
// Give a function its return annotation (signature and __annotations__).
void set_return_annotation(const py::object& fn, const char* annotation);

void register_rounds(py::module_& m);      // backward_lgbm, backward_xgbm
void register_eliminator(py::module_& m);  // BackwardVariableEliminator
void register_analyzer(py::module_& m);    // BackwardEliminationAnalyzer

}  // namespace prune_walk
