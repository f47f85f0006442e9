// Velmora.WOE.Grade_Dossier: bivariate WOE reports in an Excel workbook
// through the Sheetwright writer: one sheet per grouping column, one block per
// variable (explanation, reference WOE chart, WOE-by-group chart, summary
// statistics by group), and a name column for filtering.
#include "common/atomic_file.hpp"
#include "common/boundary.hpp"

namespace {

// Lays out WOE charts and group statistics in a workbook through a writer object that keeps a cell
// cursor. The class holds the writer, the frame and the variable lists; add_group computes the
// statistics, adds a sheet and passes both to report, which places one block per variable and then
// fills the name column. Positions come from the cell ranges the writer returns, so the cursor
// resets must stay in step with the calls between them. Construction prepares the float columns,
// and close comes last, on the same writer the sheets were added to.
constexpr const char* kModule = "Velmora.WOE.Grade_Dossier";
constexpr const char* kClass = "GradeDossier";
// A name run is 40 + 3 + 1 = 44 rows: the picture rows, the gap and the explanation row. report
// writes that many name cells per variable, so a change to the block's height has to keep this sum
// in step.
constexpr long long kPicRows = 40, kPicCols = 9, kGap = 3, kNameRows = kPicRows + kGap + 1;

py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

void log_info(const std::string& msg) { py::module_::import("logging").attr("info")(py::str(msg)); }

const char* kReportDoc = R"doc(在一个工作表中写入按某分组列的双变量WOE报告。

工作表依次包含：标题 "Bivar Table"；每个变量一个区块（说明文字一行，参考WOE图与分组WOE图并排，
其右为该变量按分组的统计表，缺失率一行以颜色标示）；最左列为变量名列，便于筛选。
只保留分组图存在的变量。图片文件名与 Bar_Painter 写图时相同（同一个文件名工具），
不会指向目录之外；图片在临时文件中缩放后插入，原图片文件保持不变。

参数:
    em: Sheetwright 写入器
    ws: add_worksheet 返回的工作表
    woe_plot_dir: 图片所在目录
    grp_name: 分组列名（分组图文件名的一部分）
    varlist: 变量列表（报告顺序）
    means_rpt: 分组统计报告（含 attribute 列），默认 None（不写统计表）
    var_dict: {变量名: 说明文字}，默认 None

返回:
    0
)doc";

const char* kClassDoc = R"doc(A streamlined class for creating multiple WOE analysis report sheets in one Excel workbook.

Each add_group call computes the summary statistics of the variables (and their WOE
columns) by one grouping column, adds a sheet and lays out, per variable, its
explanation, its reference WOE chart, its WOE-by-group chart and its statistics by
group; close writes the workbook.

Parameters
----------
em : Sheetwright
    The workbook writer, created with the workbook's path.
data : pandas.DataFrame
    Holds every variable, its WOE column (name + woe_suffix) and the grouping columns.
    The listed variable columns are converted to float in this frame.
valid_varlist : list
    Variable names, in report order.
woe_suffix : str, default "_woe"
proc_means_func : callable, optional
    Summary function; proc_means_by_grp of Velmora.Feature.Spread_View by default.
missing_rate_ref : scalar, optional
    Value that stands for a missing value in the statistics; None (default): no marker.
default_var_dict : dict, optional
    Explanations by variable name.

Examples
--------
>>> em = Sheetwright("bivar_report.xlsx")
>>> dossier = GradeDossier(em, df_woe, ["age", "income"], woe_suffix="_woe",
...                        proc_means_func=proc_means_by_grp, missing_rate_ref=-999999,
...                        default_var_dict={"age": "Applicant age"})
>>> dossier.add_group("month", "charts/by_month")
>>> dossier.close()
)doc";

// A temporary directory removed when the report is done, whatever happens.
struct TempDir {
    // Owned by this object: a copy would share the handle and its destructor would run cleanup as
    // well, so pass it by reference.
    py::object handle;
    TempDir() { handle = py::module_::import("tempfile").attr("TemporaryDirectory")(); }
    py::object path() const { return handle.attr("name"); }
    ~TempDir() {
        // An exception leaving a destructor would end the process, so a failed cleanup is reported
        // as unraisable and dropped.
        try {
            handle.attr("cleanup")();
        } catch (py::error_already_set& e) {
            e.discard_as_unraisable(__func__);
        }
    }
};

py::tuple loc(long long r, long long c) { return py::make_tuple(r, c); }

// The chart resized to the picture area in a temporary copy (the caller's
// file stays as it is) and placed at the cursor; its cell range.
py::list place_chart(const py::object& em, const py::object& ws, const py::object& path, const TempDir& tmp) {
    py::object osp = py::module_::import("os").attr("path");
    // The copy keeps the chart's base name, so the reference and by-group charts, whose names
    // differ, do not overwrite each other in the shared directory.
    py::object out = osp.attr("join")(tmp.path(), osp.attr("basename")(path));
    em.attr("_resize_image")(py::arg("imgPath") = path, py::arg("resize") = py::make_tuple(kPicRows, kPicCols),
                             py::arg("outPath") = out);
    return em.attr("insert_image")(ws, py::arg("figPath") = out, py::arg("retCellRange") = "value");
}

py::object report(vm::Args& a) {
    const py::object& em = a.get("em");
    const py::object& ws = a.get("ws");
    const py::object& dir = a.get("woe_plot_dir");
    const py::object& grp = a.get("grp_name");
    const py::object& means = a.get("means_rpt");
    py::object var_dict = vm::is_none(a.get("var_dict")) ? py::object(py::dict()) : a.get("var_dict");
    py::object osp = py::module_::import("os").attr("path");
    // Variable age with group month gives the stem age_month; the same suffix serves the existence
    // test and the insert, so both look at one file.
    const py::str grp_suffix = py::str("_") + py::str(grp);

    // The variables whose chart by group exists, found by the file names the
    // chart step writes.
    py::list kept;
    for (py::handle var : a.get("varlist")) {
        py::object path = vm::file_in_dir(dir, py::str(var) + grp_suffix, ".png");
        if (vm::truth(osp.attr("isfile")(path))) kept.append(var);
    }
    log_info("Valid Number of Vars: " + std::to_string(py::len(kept)));

    em.attr("merge_col")(ws, py::arg("ncols") = 5, py::arg("text") = "Bivar Table");
    // Blocks start in column 1, leaving column 0 free for the names written at the end.
    em.attr("reset_curr_loc")(py::arg("loc") = loc(2, 1));
    TempDir tmp;
    for (py::handle h : kept) {
        py::object var = py::reinterpret_borrow<py::object>(h);
        py::object text = var_dict.attr("get")(var, "");
        auto [r_obj, c_obj] = vm::unpack2(em.attr("get_curr_loc")());
        const long long r = r_obj.cast<long long>(), c = c_obj.cast<long long>();
        em.attr("merge_col")(ws, py::arg("loc") = loc(r, c), py::arg("ncols") = kPicCols, py::arg("text") = text,
                             py::arg("cformat") = "TEXT_NO_FORMAT", py::arg("skipby") = py::none());
        em.attr("reset_curr_loc")(py::arg("loc") = loc(r + 1, c));
        py::list A = place_chart(em, ws, vm::file_in_dir(dir, var, ".png"), tmp);
        // The returned range is used as first row, first column, last row, last column. With A =
        // [3, 1, 43, 9] the second chart goes to (3, 10), level with the first and directly to its
        // right.
        em.attr("reset_curr_loc")(py::arg("loc") = loc(A[0].cast<long long>(), A[3].cast<long long>() + 1));
        py::list B = place_chart(em, ws, vm::file_in_dir(dir, py::str(var) + grp_suffix, ".png"), tmp);
        em.attr("reset_curr_loc")(py::arg("loc") = loc(B[0].cast<long long>(), B[3].cast<long long>() + 1));
        if (!vm::is_none(means)) {
            // add_group asks for statistics of the WOE columns too; the exact match on attribute
            // selects the rows of the plain variable.
            py::object rows = means[means[py::str("attribute")].attr("__eq__")(var)];
            // After the transpose the statistics run down and the groups run across, so the row
            // written last is the last column of means.
            py::object table = rows.attr("round")(2).attr("drop")(py::arg("columns") = "attribute").attr("T");
            py::list M = em.attr("write_dataframe")(ws, py::arg("df") = table, py::arg("title") = py::str("Means for ") + py::str(var),
                                                    py::arg("index") = true, py::arg("header") = false,
                                                    py::arg("retCellRange") = "value");
            // The range covers the table's last row without its index cell: M = [3, 19, 12, 24]
            // gives [12, 20, 12, 24]. That row is taken to be the missing rate, so a summary
            // function that ends with another statistic would have that one coloured instead.
            py::list last;
            last.append(M[2]);
            last.append(M[1].cast<long long>() + 1);
            last.append(M[2]);
            last.append(M[3]);
            em.attr("set_color_scale")(ws, py::arg("cell_range") = last,
                                       py::arg("colors") = py::make_tuple("#FFFFFF", "#F8696B"));
            em.attr("set_cell_format")(ws, py::arg("cell_range") = last, py::arg("cformat") = "NUM%.2");
        }
        // The next block is placed from the first chart's range, so the length of the statistics
        // table does not move it: A = [3, 1, 43, 9] leads to (46, 1).
        em.attr("reset_curr_loc")(py::arg("loc") = loc(A[2].cast<long long>() + kGap, A[1].cast<long long>()));
    }
    // Back to the row of the first block, in column 0. The loop sets no cursor, so the name runs
    // follow one another through the writer's own advance, with gap_number put to 0 before each
    // write.
    em.attr("reset_curr_loc")(py::arg("loc") = loc(2, 0));
    py::object DataFrame = vm::pd().attr("DataFrame");
    for (py::handle var : kept) {
        em.attr("gap_number") = 0;
        py::list names;
        // The name is repeated on every row of the run, so that a filter on column 0 keeps the
        // block's rows together.
        for (long long i = 0; i < kNameRows; ++i) names.append(var);
        py::dict col;
        col[py::int_(0)] = names;
        em.attr("write_dataframe")(ws, py::arg("df") = DataFrame(col), py::arg("title") = py::none(),
                                   py::arg("index") = false, py::arg("header") = false,
                                   py::arg("retCellRange") = "value");
    }
    return py::int_(0);
}

py::object init(vm::Args& a) {
    py::object self = a[0];
    vm::arg_list(a.get("valid_varlist"), "valid_varlist");
    vm::arg_str(a.get("woe_suffix"), "woe_suffix");
    vm::arg_dict(a.get("default_var_dict"), "default_var_dict", true);
    // Each listed variable present in the frame names one column (a
    // duplicated name is refused by name, not by pandas' length error).
    for (py::handle v : a.get("valid_varlist"))
        if (a.get("data").attr("columns").contains(v)) vm::one_column(a.get("data"), v, "GradeDossier");

    py::object func = a.get("proc_means_func");
    if (vm::is_none(func)) func = py::module_::import("Velmora.Feature.Spread_View").attr("proc_means_by_grp");
    self.attr("proc_means_func") = func;
    for (const char* n : {"em", "data", "valid_varlist", "woe_suffix", "missing_rate_ref"}) py::setattr(self, n, a.get(n));
    py::object defaults = a.get("default_var_dict");
    // None and an empty dict both end as a new dict owned by this object, while a filled one is
    // kept by reference.
    self.attr("default_var_dict") = (!vm::is_none(defaults) && vm::truth(defaults)) ? defaults : py::dict();

    py::object data = a.get("data");
    py::object cols = a.get("valid_varlist");
    // One absent name makes the selection data[cols] raise KeyError, so the conversion is skipped
    // for all the variables and self.data stays the caller's frame set above.
    try {
        // Floats in the kind of column the caller has: a sparse column stays
        // sparse (its fill value as a float), not turned into a dense one.
        py::object part = data[cols];
        py::dict to;
        py::object sparse = vm::pd().attr("SparseDtype");
        for (py::handle c : part.attr("columns")) {
            py::object dtype = part.attr("dtypes")[c];
            if (py::isinstance(dtype, sparse))
                to[c] = sparse("float64", py::arg("fill_value") = vm::builtin("float")(dtype.attr("fill_value")));
            else
                to[c] = py::str("float");
        }
        py::object converted = part.attr("astype")(to);
        // The caller's frame is never changed: where a column changes kind
        // (an integer, nullable or pyarrow column), the dossier keeps its own
        // copy with the float columns.
        if (!vm::truth(converted.attr("dtypes").attr("equals")(part.attr("dtypes")))) {
            // Reached only when a dtype differs; if the columns are already float, self.data stays
            // the caller's own frame and no copy is made.
            py::object own = data.attr("copy")();
            if (PyObject_SetItem(own.ptr(), cols.ptr(), converted.ptr()) < 0) throw py::error_already_set();
            self.attr("data") = own;
        }
    } catch (py::error_already_set& e) {
        // Other errors, such as text that cannot become a float, go on to the caller.
        if (!e.matches(PyExc_KeyError)) throw;
        py::module_::import("logging").attr("warning")(
            py::str("Some valid variables not found in data: " + vm::py_str(e.value())));
    }
    // list() makes a new list, so the appends do not grow the caller's valid_varlist. Variables
    // age and income with suffix _woe give age, income, age_woe, income_woe.
    py::list full = vm::builtin("list")(cols);
    for (py::handle v : cols) full.append(py::str(v) + a.get("woe_suffix"));
    self.attr("full_var_list") = full;
    return py::none();
}

py::object add_group(vm::Args& a) {
    py::object self = a[0];
    vm::arg_str(a.get("group_name"), "group_name");
    vm::arg_str(a.get("woe_plot_dir"), "woe_plot_dir");
    vm::arg_str(a.get("sheet_name"), "sheet_name", true);
    vm::arg_tuple(a.get("cell_scale"), "cell_scale");
    vm::arg_dict(a.get("var_dict"), "var_dict", true);
    const py::object& group = a.get("group_name");
    py::list by;
    by.append(group);
    // Computed before the sheet is added, so a failing statistics call leaves no empty sheet in
    // the workbook.
    py::object means = self.attr("proc_means_func")(self.attr("data"), self.attr("full_var_list"), by,
                                                    py::arg("spec_missing_value") = self.attr("missing_rate_ref"));
    // Without a sheet name, group month gives Bivar_month; a second call for the same group would
    // then ask for the same name.
    py::object name = vm::is_none(a.get("sheet_name")) ? py::object(py::str("Bivar_") + group)
                                                       : a.get("sheet_name");
    py::object em = self.attr("em");
    py::object ws = em.attr("add_worksheet")(py::arg("name") = name, py::arg("cell_scale") = a.get("cell_scale"));
    // Only None falls back to the defaults; an empty dict is taken as given and yields blocks
    // without explanations.
    py::object var_dict = vm::is_none(a.get("var_dict")) ? py::object(self.attr("default_var_dict")) : a.get("var_dict");
    self_attr("get_woe_plot_report_new")(em, ws, py::arg("woe_plot_dir") = a.get("woe_plot_dir"),
                                         py::arg("grp_name") = group, py::arg("varlist") = self.attr("valid_varlist"),
                                         py::arg("means_rpt") = means, py::arg("var_dict") = var_dict);
    log_info("Added WOE report sheet: " + vm::py_str(name));
    return py::none();
}

py::object close_book(vm::Args& a) {
    vm::close_workbook_atomically(a[0].attr("em"), "GradeDossier.close");
    return py::none();
}

}  // namespace

PYBIND11_MODULE(Grade_Dossier, m) {
    m.attr("os") = py::module_::import("os");
    m.attr("logging") = py::module_::import("logging");
    m.attr("pd") = vm::pd();

    vm::def(m, "get_woe_plot_report_new",
            {vm::req("em"), vm::req("ws"), vm::req("woe_plot_dir"), vm::req("grp_name"), vm::req("varlist"),
             vm::opt("means_rpt", py::none()), vm::opt("var_dict", py::none())},
            report, kReportDoc);

    py::dict ns;
    ns["__init__"] = vm::method(m, kClass, "__init__",
                                {vm::req("self"), vm::req("em"), vm::req("data"), vm::req("valid_varlist"),
                                 vm::opt("woe_suffix", py::str("_woe")), vm::opt("proc_means_func", py::none()),
                                 vm::opt("missing_rate_ref", py::none()), vm::opt("default_var_dict", py::none())},
                                init);
    ns["add_group"] = vm::method(m, kClass, "add_group",
                                 {vm::req("self"), vm::req("group_name"), vm::req("woe_plot_dir"),
                                  vm::opt("sheet_name", py::none()), vm::opt("cell_scale", py::make_tuple(1, 2)),
                                  vm::opt("var_dict", py::none())},
                                 add_group, "按一个分组列计算统计量，新增一个工作表并写入双变量WOE报告。");
    ns["close"] = vm::method(m, kClass, "close", {vm::req("self")}, close_book, "写出并关闭工作簿。");
    // Takes the name, bases and namespace dict in the manner of Python's type(), so the ns entries
    // must be in place before this call.
    m.attr(kClass) = vm::make_class(m, kClass, py::make_tuple(vm::builtin("object")), ns, py::object(), kClassDoc);
}
