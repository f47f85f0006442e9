// get_base_score and get_score_correlation.
#include "Eval/Verdict_Desk/verdict_desk.hpp"
#include "common/frame_ops.hpp"

namespace verdict_desk {

namespace {

// Adds a model's score to the evaluation object and correlates score columns. get_base_score
// predicts on a copy of the data, then replaces the object's data and base_score, which the later
// evaluations read. get_score_correlation needs that base score to be set, either by
// get_base_score or in the constructor, and leaves the object unchanged.
const char* kBaseScoreDoc = R"(用对象的模型给数据打分，得到基准分数。

在 data 的副本上写入模型 predict_proba 的第二列（事件概率）为列 scorename，
该副本成为对象的 data，scorename 成为 base_score；调用方的数据框不变。

参数:
    scorename (str): 基准分数列名，默认 "_base_model_score_"
    disp (bool): 为 True 时显示各分数的汇总统计和（仅正值参与的）Pearson 相关矩阵

返回:
    对象本身，便于链式调用。

异常:
    AttributeError: 对象没有模型。
)";

const char* kCorrelationDoc = R"(分数之间的相关系数（长表）。

只用所有列出的分数都大于 0 的行，按 method（"pearson"、"spearman"、"kendall"）计算，
每个有序分数对一行：base、compare、corr。

参数:
    score_list (Optional[List[str]]): 分数列表，默认基准分数加对比分数
    method (str): 相关系数方法，默认 "pearson"

异常:
    ValueError: 尚未设置基准分数。
)";

py::object get_base_score(vm::Args& a) {
    py::object self = a[0];
    py::object scorename = vm::arg_str(a.get("scorename"), "scorename");
    const bool disp = vm::arg_bool(a.get("disp"));
    py::object model = self.attr("model");
    if (model.is_none()) {
        PyErr_SetString(PyExc_AttributeError, "Model must be provided to calculate base score.");
        throw py::error_already_set();
    }
    py::object scored = copy_of(self.attr("data"));
    // Columns are picked by the names stored at fitting, in that order, so extra columns in data
    // do not reach the model.
    py::object features = vm::builtin("list")(model.attr("feature_names_in_"));
    py::object proba = model.attr("predict_proba")(scored[features]);
    py::object all = py::slice(py::none(), py::none(), py::none());
    // Column 1 of predict_proba is the probability of the second class. An existing column called
    // scorename is overwritten, but only in the copy.
    vm::set_values(scored, scorename, proba[py::make_tuple(all, 1)]);
    py::setattr(self, "data", scored);
    py::setattr(self, "base_score", scorename);

    py::list scores;
    scores.append(scorename);
    for (py::handle s : self.attr("comp_scrlist")) scores.append(s);
    if (disp) {
        py::object proc_means = vm::modattr("Velmora.Feature.Spread_View", "proc_means_by_grp");
        show(proc_means(scored, scores));
        py::object block = scored[scores];
        // Non-positive scores become NaN, and corr skips NaN pair by pair, so each coefficient
        // uses the rows where its own two scores are positive. get_score_correlation instead keeps
        // only rows where all listed scores are positive, so the two can differ.
        show(block.attr("where")(block.attr("__gt__")(0)).attr("corr")());
    }
    return self;
}

py::object get_score_correlation(vm::Args& a) {
    py::object self = a[0];
    py::object scores = vm::arg_list(a.get("score_list"), "score_list", true);
    py::object method = vm::arg_str(a.get("method"), "method");
    // Checked before score_list is looked at, so an explicit list needs a base score too.
    require_base_score(self, "get_score_correlation");
    if (scores.is_none()) scores = score_list(self);
    py::object frame = copy_of(self.attr("data"));
    py::object kept = positive_rows(frame, py::reinterpret_borrow<py::list>(scores));
    py::object corr = kept[scores].attr("corr")(py::arg("method") = method);
    // Long form: one row per ordered pair, in blocks by the compared score.
    corr.attr("index").attr("name") = py::none();
    corr.attr("columns").attr("name") = py::none();
    // With the index name cleared, reset_index calls its new column "index", which id_vars and the
    // final rename rely on.
    py::object wide = corr.attr("reset_index")();
    py::dict kw;
    kw["id_vars"] = "index";
    kw["var_name"] = "compare";
    kw["value_name"] = "corr";
    // Scores A and B give four rows, as (base, compare): (A, A), (B, A), (A, B), (B, B). The
    // diagonal and both directions are kept.
    py::object out = wide.attr("melt")(**kw);
    py::dict names;
    names["index"] = "base";
    return out.attr("rename")(py::arg("columns") = names);
}

}  // namespace

void add_scores(const py::module_& m, py::dict& ns) {
    ns["get_base_score"] = typed_method(
        m, kClass, "get_base_score",
        {vm::req("self"), typed(vm::opt("scorename", py::str("_base_model_score_")), "str"),
         typed(vm::opt("disp", py::bool_(false)), "bool")},
        get_base_score, kBaseScoreDoc);
    ns["get_score_correlation"] = typed_method(
        m, kClass, "get_score_correlation",
        {vm::req("self"), typed(vm::opt("score_list", py::none()), "Optional[List[str]]"),
         typed(vm::opt("method", py::str("pearson")), "str")},
        get_score_correlation, kCorrelationDoc, "pd.DataFrame");
}

}  // namespace verdict_desk
