// Bin-range labels: writing them from edges and parsing them back.
#include <unordered_set>

#include "Core/Cut_Engine/cut_engine.hpp"
#include "common/boundary.hpp"
#include "common/kernels.hpp"

namespace cut_engine {

namespace {

// Converts between bin edges and interval labels in both directions. One path rounds and sorts
// edges, then joins neighbouring pairs into label text; another collects the endpoints of a pandas
// interval categorical. The reverse path checks each cell of a label column, splits it into text
// pieces, stores those pieces in the caller's frame as bin_value_list, and then parses them into a
// deduplicated, sorted list of floats. Cell checks run before the frame is written, number parsing
// after it.
const char* kGetBinRangeDoc = R"(根据分箱边界生成分箱区间标签。

参数:
    edges: 分箱边界（任意数值可迭代对象）
    precision: 边界保留的小数位数，默认 5
    ascending: 标签顺序，True 为升序，False 为降序（默认）
    left_sign: 左括号，默认 "("
    right_sign: 右括号，默认 "]"

返回:
    区间标签列表，长度为边界个数减一

示例:
    >>> get_bin_range([-np.inf, 1.5, 3.0, np.inf], ascending=True)
    ['(-inf, 1.5]', '(1.5, 3.0]', '(3.0, inf]']
)";

const char* kCat2ListDoc = R"(取出区间型分类序列的全部区间端点。

参数:
    bin_series: pandas.cut 返回的分类序列

返回:
    去重后的端点列表（顺序不固定）

示例:
    >>> cat_2_list(pd.cut(df['x'], [0, 1, 2]))
)";

const char* kGetBinRangeListDoc = R"(把分箱区间标签解析回排序后的边界列表。

参数:
    data: 含区间标签列的数据框（会写入辅助列 bin_value_list）
    col: 区间标签列名，默认 "_bin_range"

返回:
    升序、去重的边界列表（浮点数，含 -inf/inf）

示例:
    >>> get_bin_range_list(woe_table, col='BIN_RANGE')
    [-inf, 1.5, 3.0, inf]
)";

// Rounding precedes sorting and nothing is deduplicated, so two edges that round to 1.5 give a
// label "(1.5, 1.5]".
py::object get_bin_range(vm::Args& a) {
    const py::object& precision = a[1];
    py::list rounded;
    for (py::handle e : a[0]) rounded.append(vm::py_round(e, precision));
    py::dict kw;
    // The edges themselves are reversed before pairing, so in descending order a label starts with
    // its larger edge: 1.5 and 3.0 give "(3.0, 1.5]".
    kw["reverse"] = py::bool_(!vm::truth(a[2]));
    py::list edges = vm::builtin("sorted")(rounded, **kw);
    // The signs are the caller's text: the labels are built as Python text.
    const py::str left(a[3]), right(a[4]);
    py::list labels;
    const size_t n = edges.size();
    std::vector<std::string> texts;
    texts.reserve(n);
    for (size_t i = 0; i < n; ++i) texts.push_back(vm::number_text(edges[i]));
    // Writing the bound as i + 1 < n avoids the unsigned wrap of n - 1 at n = 0; zero or one edge
    // gives an empty list.
    for (size_t i = 0; i + 1 < n; ++i) labels.append(left + py::str(texts[i] + ", " + texts[i + 1]) + right);
    return std::move(labels);
}

// Reads the categories rather than the rows, so bins without rows count too. (0, 1] and (1, 2]
// share the endpoint 1, which the set holds once.
py::object cat_2_list(vm::Args& a) {
    py::object cats = a[0].attr("cat").attr("categories");
    py::set bounds;
    for (py::handle iv : cats) {
        bounds.add(iv.attr("left"));
        bounds.add(iv.attr("right"));
    }
    return py::list(bounds);
}

// Split one label into its text pieces: brackets removed, split at commas.
py::list label_pieces(py::handle label) {
    if (!PyUnicode_Check(label.ptr())) {
        // Same failure as calling str.replace on a non-text cell.
        PyErr_Format(PyExc_AttributeError, "'%.50s' object has no attribute 'replace'", Py_TYPE(label.ptr())->tp_name);
        throw py::error_already_set();
    }
    std::string_view s;
    if (!vm::exact_utf8(label, s)) {
        // Not valid UTF-8 (a lone surrogate): Python's own text operations,
        // so the pieces keep the caller's exact text.
        py::object clean = py::reinterpret_borrow<py::object>(label);
        for (const char* b : {"[", "]", "(", ")"}) clean = clean.attr("replace")(b, "");
        return py::list(clean.attr("split")(","));
    }
    // Bytewise filtering cannot cut a character in half, because multi-byte UTF-8 sequences
    // contain no ASCII bytes.
    std::string clean;
    clean.reserve(s.size());
    for (char c : s)
        if (c != '[' && c != ']' && c != '(' && c != ')') clean.push_back(c);
    py::list pieces;
    size_t start = 0;
    // Matches Python's split(","): "1.5, 3.0" gives "1.5" and " 3.0" with its space, and text
    // without a comma, even empty text, gives one piece.
    while (true) {
        size_t pos = clean.find(',', start);
        pieces.append(py::str(clean.substr(start, pos == std::string::npos ? std::string::npos : pos - start)));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return pieces;
}

// Strips the space left by the comma split. Text that is no number, including an empty piece,
// raises Python's ValueError.
double parse_piece(py::handle piece) {
    py::object stripped = piece.attr("strip")();
    const std::string t = vm::py_str(stripped);
    if (t == "inf") return std::numeric_limits<double>::infinity();
    if (t == "-inf") return -std::numeric_limits<double>::infinity();
    PyObject* f = PyFloat_FromString(stripped.ptr());
    if (!f) throw py::error_already_set();
    double v = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return v;
}

// A cell that is no label text (a missing label, a number) is named with its
// column and row, before the frame gains its work column.
[[noreturn]] void refuse_label(py::handle col, py::handle row, py::handle cell) {
    const std::string where = "get_bin_range_list: column " + vm::py_repr(col) + ", row " + vm::py_repr(row);
    // is_scalar goes first because isna on a list-like cell returns an array, which has no single
    // truth value.
    if (vm::truth(vm::pd().attr("api").attr("types").attr("is_scalar")(cell)) && vm::truth(vm::pd().attr("isna")(cell)))
        throw py::value_error(where + " has no bin label (" + vm::py_repr(cell) +
                              "); every row needs a bin-range label such as '(1.5, 3.0]'");
    throw py::type_error(where + " holds " + vm::py_repr(cell) + " (" + Py_TYPE(cell.ptr())->tp_name +
                         "), not a bin-range label text such as '(1.5, 3.0]'");
}

py::object get_bin_range_list(vm::Args& a) {
    py::object data = a[0];
    py::object column = data[a[1]];
    // The PyObject* casts below hold only for an object-dtype buffer.
    py::array values = vm::c_view(column.attr("to_numpy")(py::arg("dtype") = "O"), "labels", "get_bin_range_list",
                                  -1, py::dtype("O"));
    const py::ssize_t n = values.shape(0);
    py::array pieces_col = vm::object_array(n);
    const auto* src = static_cast<PyObject* const*>(values.data());
    auto** dst = reinterpret_cast<PyObject**>(pieces_col.mutable_data());
    for (py::ssize_t i = 0; i < n; ++i) {
        if (!PyUnicode_Check(src[i])) refuse_label(a[1], data.attr("index")[py::int_(i)], src[i]);
        // The new list is built before the slot changes, so a throw leaves the old reference in
        // place; the old one is released after the swap and may be null.
        PyObject* old = dst[i];
        dst[i] = label_pieces(src[i]).release().ptr();
        Py_XDECREF(old);
    }
    // Sharing the frame's index keeps rows aligned on assignment. The column stays in the frame if
    // a later piece fails to parse.
    data[py::str("bin_value_list")] =
        vm::pd().attr("Series")(pieces_col, py::arg("index") = data.attr("index"), py::arg("dtype") = "O");

    // Keep each value the first time it is met (equality, so -0.0 after 0.0
    // is dropped and every NaN is kept), then sort.
    std::unordered_set<double> seen;
    py::list kept;
    for (py::ssize_t i = 0; i < n; ++i) {
        for (py::handle piece : py::reinterpret_borrow<py::list>(dst[i])) {
            double v = parse_piece(piece);
            if (std::isnan(v)) {
                kept.append(py::float_(v));
                continue;
            }
            // Just the lookup key loses its sign: if -0.0 comes first, the list keeps -0.0.
            double key = (v == 0.0) ? 0.0 : v;
            if (seen.insert(key).second) kept.append(py::float_(v));
        }
    }
    return vm::builtin("sorted")(kept);
}

}  // namespace

void register_labels(py::module_& m) {
    vm::def(m, "cat_2_list", {vm::req("bin_series")}, cat_2_list, kCat2ListDoc);
    // This parameter order defines the a[0] to a[4] positions that get_bin_range reads, so change
    // both together.
    vm::def(m, "get_bin_range",
            {vm::req("edges"), vm::opt("precision", py::int_(5)), vm::opt("ascending", py::bool_(false)),
             vm::opt("left_sign", py::str("(")), vm::opt("right_sign", py::str("]"))},
            get_bin_range, kGetBinRangeDoc);
    vm::def(m, "get_bin_range_list", {vm::req("data"), vm::opt("col", py::str("_bin_range"))}, get_bin_range_list,
            kGetBinRangeListDoc);
}

}  // namespace cut_engine
