// Names of the evaluation drivers and the lift cut-off table.  They are bound
// with their final parameter lists; their bodies land separately.
#include "Eval/score_lens/score_lens.hpp"

namespace score_lens {

namespace {


vm::Impl not_yet(const char* name) {
    std::string msg = std::string(name) + " is not available yet";
    return [msg](vm::Args&) -> py::object {
        PyErr_SetString(PyExc_NotImplementedError, msg.c_str());
        throw py::error_already_set();
    };
}

}  // namespace

void register_evaluation(py::module_& m) {
    py::object sub = m.attr("fontdicts")[py::str("sub")];
    using vm::opt;
    using vm::req;
    def_timed(m, "evaluate_performance",
              {req("datasets"), opt("dist_bins", py::int_(20)), opt("pct_bins", py::int_(10)),
               opt("square_figsize", py::int_(5)), opt("fontdicts", sub), opt("to_show", py::bool_(true)),
               opt("save_path", py::none()), opt("gains_table", py::bool_(true)), opt("equal_freq", py::bool_(true)),
               opt("pct_bin_edges", py::none())},
              not_yet("evaluate_performance"), "多数据集模型评估：ROC、分数密度、百分位与增益图，并返回评估汇总。");
    def_plain(m, "resturct_gains", {req("gains_table")}, not_yet("resturct_gains"),
              "把增益表改写为分数表的列名。");
    def_plain(m, "__evaluate_performance",
              {req("y_true"), req("y_score"), req("nrow"), req("ncol"), req("i"), req("dist_bins"), req("pct_bins"),
               req("fontdicts"), opt("gains_table", py::bool_(true)), opt("equal_freq", py::bool_(true)),
               opt("pct_bin_edges", py::none())},
              not_yet("__evaluate_performance"), "绘制一个数据集的评估行并返回其指标。");
    def_timed(m, "evaluate_distribution",
              {req("datasets"), opt("dist_bins", py::int_(10)), opt("square_figsize", py::int_(5)),
               opt("fontdicts", sub), opt("toplot", py::bool_(true)), opt("save_path", py::none())},
              not_yet("evaluate_distribution"), "多数据集分数分布评估图。");
    def_plain(m, "__evaluate_distribution",
              {req("y_true"), req("y_score"), req("y_group"), req("nrow"), req("ncol"), req("i"), req("dist_bins"),
               req("fontdicts")},
              not_yet("__evaluate_distribution"), "绘制一个数据集的分布评估行。");
    def_timed(m, "comparison_performance",
              {req("datasets"), opt("pct_bins", py::int_(10)), opt("square_figsize", py::int_(5)),
               opt("fontdicts", sub), opt("to_show", py::bool_(true)), opt("save_path", py::none())},
              not_yet("comparison_performance"), "多模型对比评估：ROC 与百分位图，并返回对比汇总。");
    def_plain(m, "__comparison_performance",
              {req("y_true"), req("y_score_dict"), req("nrow"), req("ncol"), req("i"), req("pct_bins"),
               req("fontdicts")},
              not_yet("__comparison_performance"), "绘制一个数据集的模型对比行并返回其指标。");
    def_timed(m, "calc_lift_apt",
              {req("y_true"), req("y_score"), req("start"), req("stop"), req("step"),
               opt("score_ascending", py::bool_(true))},
              not_yet("calc_lift_apt"), "按目标提升度计算分数切点表。");
}

}  // namespace score_lens
