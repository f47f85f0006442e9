// The WOE workflow class Grade_Conductor.
#include "WOE/Grade_Conductor/grade_conductor.hpp"
#include "common/atomic_file.hpp"
#include "common/arg_checks.hpp"
#include "common/fs_guard.hpp"
#include "common/frame_ops.hpp"
#include "common/column_names.hpp"
#include "common/dask_dispatch.hpp"


namespace grade_conductor {

namespace {

// Runs a WOE workflow around one piece of shared state, the object's woe_dict, which maps a
// variable to its table. Fitting and updating merge new tables into it, and loading a saved table
// replaces it; transforming, saving and plotting read it back as one stacked table, so one of the
// first three has to run before them. A pandas training frame is binned one variable at a time, a
// dask frame for all variables together. The functions take their arguments from vm::Args and are
// bound into a Python class at the end.
constexpr const char* kClass = "Grade_Conductor";

const char* kClassDoc = R"doc(WOE 工作流：对训练数据的变量拟合WOE分箱，保存/加载WOE映射表，转换新数据，
更新与调整分箱，绘制双变量对比图。

参数:
    train_data: 训练数据（pandas.DataFrame；也可为 dask DataFrame：fit 在各分区上计数，
        WOE表与 pandas 数据上的逐位相同，transform 返回惰性的 dask DataFrame）
    varlist: 变量名列表（list）
    dep: 目标列名（str，1 为坏），默认 None
    graph_save_dir: 图表根目录（str），默认 ''
    woe_suffix: WOE 列名后缀（str），默认 "_woe"
    missing_ref_value: 代表缺失的取值，默认 -999999
    remove_exist_dir: 为 True 时删除 graph_save_dir（受保护：不删除根目录、主目录、
        工作目录及其上级、符号链接；失败时记录警告），默认 False

属性:
    train_data (pandas.DataFrame), varlist (list), dep (str), graph_save_dir (str),
    woe_suffix (str), missing_ref_value (数值), woe_dict (dict: 变量名 -> WOE表)

示例:
    >>> gc = Grade_Conductor(train, ['age', 'income'], dep='target', graph_save_dir='charts')
    >>> gc.fit(nbins=8)
    >>> gc.save_mapping_table('woe_map.csv')
    >>> df_woe = gc.transform(test)
)doc";

const char* kRemoveDoc = R"doc(删除给定文件夹及其中的全部内容；文件夹不存在时什么也不做。

出于安全考虑，以下路径不会被删除（记录警告）：空路径、符号链接、文件系统根目录、
主目录及其上级、当前工作目录及其上级；删除失败时记录警告而不报错。
)doc";

// Options that both fitting paths forward unchanged under the same keyword. Each name must also be
// declared in bin_params, since it is read from the call's arguments by name. fillna and
// spec_values are passed separately, because fillna may first be replaced by the object's
// missing_ref_value.
const char* const kBinOpts[] = {"nbins", "chi2_config", "tree_binning_seed", "precision", "min_bin_prop",
                                "include_missing", "equal_freq"};

py::object root_logger() { return py::module_::import("logging").attr("getLogger")(); }

// Stores the arguments as attributes without reading the data; woe_dict starts empty for each
// object.
py::object init(vm::Args& a) {
    py::object self = a[0];
    // These names serve both as parameter names and as attribute names, so renaming one means
    // changing register_class and the methods that read the attribute.
    for (const char* n : {"train_data", "varlist", "dep", "graph_save_dir", "woe_suffix", "missing_ref_value"})
        py::setattr(self, n, a.get(n));
    self.attr("woe_dict") = py::dict();
    // Deletion happens during construction, before anything is fitted or drawn, and goes through
    // the Python attribute, so a subclass's own remove_folder is used.
    if (vm::truth(a.get("remove_exist_dir"))) self.attr("remove_folder")(a.get("graph_save_dir"));
    return py::none();
}

// Registered as a static method, so a[0] is the path and not the object. It returns None whether
// or not a folder was removed.
py::object remove_folder(vm::Args& a) {
    vm::guarded_rmtree(a[0], root_logger(), "Grade_Conductor.remove_folder");
    return py::none();
}

// One variable's kept table: a WOE table with VAR and the bin columns
// BIN_NUM / BIN_RANGE.
py::object kept_table(py::object table, const py::object& var);

// One variable's kept table from woe_transform.
py::object fit_one(const py::object& self, vm::Args& a, const py::object& var, const py::object& fillna) {
    // Data and target come from the object, the binning options from the current call, so two
    // calls on one object can bin differently.
    py::dict kw;
    kw["train_df"] = self.attr("train_data");
    kw["oot_df"] = py::none();
    kw["var"] = var;
    kw["dep"] = self.attr("dep");
    for (const char* n : kBinOpts) kw[n] = a.get(n);
    kw["ascending"] = py::bool_(true);
    kw["fillna"] = fillna;
    kw["spec_values"] = a.get("spec_values");
    kw["drop_bin_info"] = py::bool_(true);
    kw["ret_woe_table"] = py::bool_(true);
    py::object res = self_attr("woe_transform")(**kw);
    // The WOE table is taken as the last item of the result, which is why ret_woe_table is set
    // above.
    return kept_table(res[py::int_(-1)], var);
}

// The tables of the variables of a dask training frame, binned together:
// the passes over the data do not grow with the number of variables.
py::list fit_dask(const py::object& self, vm::Args& a, const py::list& vars, const py::object& fillna) {
    if (vars.empty()) return py::list();  // nothing to fit, nothing read (as on pandas)
    py::dict kw;
    for (const char* n : kBinOpts) kw[n] = a.get(n);
    kw["fillna"] = fillna;
    kw["spec_values"] = a.get("spec_values");
    kw["drop_bin_info"] = py::bool_(true);
    kw["ret_woe_table"] = py::bool_(true);
    // The options go to the constructor and the data to _dask_tables, so one transformer with one
    // set of options serves all the variables.
    py::object t = vm::modattr("Velmora.WOE.Grade_Mapper", "WOETransformer")(**kw);
    py::list tables = t.attr("_dask_tables")(self.attr("train_data"), vars, self.attr("dep"));
    py::list out;
    // Tables are matched to variables by position, so _dask_tables has to return them in the order
    // of vars.
    for (size_t i = 0; i < vars.size(); ++i) out.append(kept_table(tables[i], vars[i]));
    return out;
}

// Gives tables of different variables the same bin column names, so that they can be stacked: for
// age, _bin_num_age becomes BIN_NUM and _bin_range_age becomes BIN_RANGE. VAR then tells the rows
// apart. VAR is set on the table passed in, while the rename returns a new one.
py::object kept_table(py::object table, const py::object& var) {
    vm::set_item(table, py::str("VAR"), var);
    py::dict ren;
    ren[vm::concat({"_bin_num_", var})] = py::str("BIN_NUM");
    ren[vm::concat({"_bin_range_", var})] = py::str("BIN_RANGE");
    return table.attr("rename")(py::arg("columns") = ren);
}

// No bar for a single variable; otherwise tqdm's own defaults, so that
// TQDM_DISABLE=1 in the environment turns the bar off.
py::object progress(const py::object& varlist, const char* desc) {
    // Copied to a list first, because the length is needed before the loop and a one-pass iterable
    // could not be counted and then walked.
    py::list vars = vm::builtin("list")(varlist);
    py::object tqdm = py::module_::import("tqdm").attr("tqdm");
    if (py::len(vars) < 2) return tqdm(vars, py::arg("desc") = desc, py::arg("disable") = true);
    return tqdm(vars, py::arg("desc") = desc);
}

// The tables of the variables, kept in woe_dict only once every variable is
// fitted: a variable that fails leaves woe_dict as it was.
void fit_into_dict(vm::Args& a, const py::object& varlist, const char* desc) {
    // Common body of fit and update_woe, which differ only in where varlist comes from. Both must
    // declare the bin_params options, since these are read from a by name.
    py::object self = a[0];
    vm::refuse_tuple_names(varlist, "varlist");
    py::object fillna = a.get("fillna");
    // A fillna given in the call wins; only None falls back to the object's missing_ref_value. A
    // fillna of 0 is therefore kept as 0.
    if (vm::is_none(fillna)) fillna = self.attr("missing_ref_value");
    py::dict fresh;
    if (vm::is_dask(self.attr("train_data"))) {
        py::list vars = vm::builtin("list")(varlist);
        py::list tables = fit_dask(self, a, vars, fillna);
        // A variable listed twice ends with one entry, the later table.
        for (size_t i = 0; i < vars.size(); ++i) fresh[vars[i]] = tables[i];
    } else {
        for (py::handle var : progress(varlist, desc)) {
            py::object v = py::reinterpret_borrow<py::object>(var);
            fresh[v] = fit_one(self, a, v, fillna);
        }
    }
    // Merges rather than replaces: with age and income held, updating income alone swaps its table
    // and leaves age untouched. A repeated fit likewise keeps tables of variables no longer in
    // varlist.
    self.attr("woe_dict").attr("update")(fresh);
}

py::object fit(vm::Args& a) {
    // The option checks come before any binning, so a rejected value costs no pass over the data
    // and leaves woe_dict unchanged.
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    vm::check_chi2_config(a.get("chi2_config"), "Grade_Conductor.fit");
    fit_into_dict(a, a[0].attr("varlist"), "WOE fit");
    return py::none();
}

// Refits only the variables named in the call. The object's varlist is not extended, so a variable
// new to woe_dict is in the mapping table, but transform uses it only when it is named there or
// already in varlist.
py::object update_woe(vm::Args& a) {
    vm::check_counts(a, {{"nbins", vm::kCountOrEdges}});
    vm::check_chi2_config(a.get("chi2_config"), "Grade_Conductor.update_woe");
    fit_into_dict(a, a.get("varlist"), "WOE update");
    return py::none();
}

py::object get_mapping_table(vm::Args& a) { return stack_tables(a[0].attr("woe_dict")); }

py::object save_mapping_table(vm::Args& a) {
    // Called as a Python method, so a subclass that overrides get_mapping_table also changes what
    // is saved.
    py::object table = a[0].attr("get_mapping_table")();
    // Names are checked before the write starts, so a refusal here comes before the target path is
    // touched.
    check_saved_names(table, "save_mapping_table");
    // A name that is not valid UTF-8 is written as the bytes it stands for
    // and read back by load_mapping_table as the same text.
    vm::write_atomically(a.get("save_dir"), [&](const py::object& tmp) {
        // Writes to the path handed to the callback, not to save_dir itself. The index is left
        // out, so the file holds only the table's own columns.
        table.attr("to_csv")(tmp, py::arg("index") = false, py::arg("errors") = "surrogateescape");
    }, "save_mapping_table");
    return py::none();
}

py::object load_mapping_table(vm::Args& a) {
    py::object self = a[0];
    // Both results are ready before either attribute is set, so a load that throws leaves the
    // object as it was. On success the old tables are dropped, not merged, and varlist changes
    // with them to stay in step.
    auto [varlist, tables] = load_table(a.get("mapping_table_csv"));
    self.attr("woe_dict") = tables;
    self.attr("varlist") = varlist;
    return py::none();
}

py::object transform(vm::Args& a) {
    py::object self = a[0];
    // Tests for None and not for truth, since a DataFrame has no single truth value. An empty
    // varlist also stays empty instead of turning into the object's full list.
    py::object data = vm::is_none(a.get("data")) ? py::object(self.attr("train_data")) : a.get("data");
    py::object varlist = vm::is_none(a.get("varlist")) ? py::object(self.attr("varlist")) : a.get("varlist");
    // The table covers every variable in woe_dict; varlist alone decides which of them are mapped.
    py::object table = self.attr("get_mapping_table")();
    return self_attr("mapping_woe")(data, varlist, table, py::arg("suffix") = self.attr("woe_suffix"),
                                    py::arg("drop_bin_info") = true);
}

py::object plot_bivar_graph(vm::Args& a) {
    py::object self = a[0];
    py::object varlist = vm::is_none(a.get("varlist")) ? py::object(self.attr("varlist")) : a.get("varlist");
    // join puts dirname under graph_save_dir: charts and m1 give m1 inside charts. With an empty
    // graph_save_dir the result is dirname alone, and an absolute dirname discards graph_save_dir.
    py::object save_dir =
        py::module_::import("os").attr("path").attr("join")(self.attr("graph_save_dir"), a.get("dirname"));
    // The target column is passed as sep, and the reference table is stacked anew from woe_dict,
    // so the charts follow the latest fit, update or load.
    self_attr("get_bivar_graph")(py::arg("data") = a.get("data"), py::arg("varlist") = varlist,
                                 py::arg("sep") = self.attr("dep"),
                                 py::arg("ref_woe_table") = self.attr("get_mapping_table")(),
                                 py::arg("group") = a.get("group"), py::arg("save_dir") = save_dir);
    return py::none();
}

// One list of options and defaults for fit and update_woe, so the two cannot drift apart. Each
// call builds new objects, so the two methods get separate default lists for spec_values.
std::vector<vm::Param> bin_params() {
    return {vm::opt("nbins", py::int_(10)),        vm::opt("equal_freq", py::bool_(true)),
            vm::opt("tree_binning_seed", py::none()), vm::opt("chi2_config", py::none()),
            vm::opt("precision", py::int_(5)),     vm::opt("min_bin_prop", py::float_(0.05)),
            vm::opt("include_missing", py::bool_(true)), vm::opt("fillna", py::none()),
            vm::opt("spec_values", py::list())};
}

}  // namespace

// Collects the methods in a namespace dict and creates the class from it last, so an entry added
// after make_class would not be part of that dict when the class is built.
void register_class(py::module_& m) {
    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__",
                                {vm::req("self"), vm::req("train_data"), vm::req("varlist"), vm::opt("dep", py::none()),
                                 vm::opt("graph_save_dir", py::str("")), vm::opt("woe_suffix", py::str("_woe")),
                                 vm::opt("missing_ref_value", py::int_(-999999)),
                                 vm::opt("remove_exist_dir", py::bool_(false))},
                                init);
    ns["remove_folder"] =
        vm::staticmethod(vm::method(m, kClass, "remove_folder", {vm::req("file_path")}, remove_folder, kRemoveDoc));
    ns["load_mapping_table"] = vm::method(m, kClass, "load_mapping_table",
                                          {vm::req("self"), vm::req("mapping_table_csv")}, load_mapping_table);
    std::vector<vm::Param> fit_params = {vm::req("self")};
    // The options follow self here, but self and varlist in update_woe, so a positional nbins is
    // the first argument of fit and the second of update_woe.
    for (auto& p : bin_params()) fit_params.push_back(p);
    ns["fit"] = vm::method(m, kClass, "fit", fit_params, fit);
    ns["get_mapping_table"] = vm::method(m, kClass, "get_mapping_table", {vm::req("self")}, get_mapping_table);
    ns["save_mapping_table"] =
        vm::method(m, kClass, "save_mapping_table", {vm::req("self"), vm::req("save_dir")}, save_mapping_table);
    ns["transform"] = vm::method(m, kClass, "transform",
                                 {vm::req("self"), vm::opt("data", py::none()), vm::opt("varlist", py::none())},
                                 transform);
    std::vector<vm::Param> upd_params = {vm::req("self"), vm::req("varlist")};
    for (auto& p : bin_params()) upd_params.push_back(p);
    ns["update_woe"] = vm::method(m, kClass, "update_woe", upd_params, update_woe);
    ns["plot_bivar_graph"] = vm::method(m, kClass, "plot_bivar_graph",
                                        {vm::req("self"), vm::req("data"), vm::req("group"), vm::req("dirname"),
                                         vm::opt("varlist", py::none())},
                                        plot_bivar_graph);
    m.attr(kClass) = vm::make_class(m, kClass, py::make_tuple(vm::builtin("object")), ns, py::object(), kClassDoc);
}

}  // namespace grade_conductor
