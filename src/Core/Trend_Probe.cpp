// Velmora.Core.Trend_Probe: least-squares slope of a column against its row
// position, computed four ways (scikit-learn, SciPy, numpy.polyfit and a
// formula of our own), as functions and through SlopeCalculator.
//
// x is always the row position 0..n-1, never the index labels: the WOE
// monotonicity checks call calculate_slope_manual per group inside a
// group-by apply, where the rows keep the labels of the full table.
#include "common/boundary.hpp"
#include "common/vm.hpp"

namespace {

// Used by self_attr to find this module's own functions and class at call time, so it has to match
// the name the module is imported under.
constexpr const char* kModule = "Velmora.Core.Trend_Probe";
// Serves both as the name the class is stored under and as the name calc_static looks it up by.
constexpr const char* kClass = "SlopeCalculator";

// ---- docstrings -------------------------------------------------------------

const char* kSklearnDoc = R"(使用SKlearn的LinearRegression计算数据列的斜率。

以行位置 0, 1, ..., n-1 为自变量、列值为因变量做带截距的最小二乘拟合，
返回拟合直线的斜率。索引标签不参与计算。

Parameters
----------
data : pandas.DataFrame
    包含数据的DataFrame
column : str
    数据列名

Returns
-------
float
    线性回归的斜率值

Examples
--------
>>> df = pd.DataFrame({'AVG_BAD': [1, 2, 3, 4, 5]})
>>> calculate_slope_sklearn(df, 'AVG_BAD')
1.0
)";

const char* kScipyDoc = R"(使用SciPy的linregress函数计算数据列的斜率。

以行位置 0, 1, ..., n-1 为自变量、列值为因变量调用 scipy.stats.linregress，
返回斜率及其统计量（截距不返回）。

Parameters
----------
data : pandas.DataFrame
    包含数据的DataFrame
column : str
    数据列名

Returns
-------
tuple
    (slope, r_value, p_value, std_err)

    - slope : 斜率值
    - r_value : 相关系数
    - p_value : p值
    - std_err : 标准误差

Examples
--------
>>> df = pd.DataFrame({'AVG_BAD': [1, 2, 3, 4, 5]})
>>> slope, r_value, p_value, std_err = calculate_slope_scipy(df, 'AVG_BAD')
>>> slope
1.0
)";

const char* kNumpyDoc = R"(使用NumPy的polyfit函数计算数据列的斜率。

以行位置 0, 1, ..., n-1 为自变量、列值为因变量做一次多项式拟合，
返回一次项系数。

Parameters
----------
data : pandas.DataFrame
    包含数据的DataFrame
column : str
    数据列名

Returns
-------
float
    线性回归的斜率值

Examples
--------
>>> df = pd.DataFrame({'AVG_BAD': [5, 4, 3, 2, 1]})
>>> calculate_slope_numpy(df, 'AVG_BAD')
-1.0
)";

const char* kManualDoc = R"(手动使用最小二乘法计算数据列的斜率。

公式: slope = Σ((x - x_mean) * (y - y_mean)) / Σ((x - x_mean)²)
其中 x 为行位置 0, 1, ..., n-1，y 为列值。不删除、不填充缺失值：
列中有缺失值时结果为 NaN；少于两行时分母为 0，结果为 NaN。

Parameters
----------
data : pandas.DataFrame
    包含数据的DataFrame
column : str
    数据列名

Returns
-------
float
    线性回归的斜率值

Examples
--------
>>> df = pd.DataFrame({'AVG_BAD': [1, 2, 3, 4, 5]})
>>> calculate_slope_manual(df, 'AVG_BAD')
1.0
)";

const char* kClassDoc = R"(斜率计算器。

对数据框的一列，以行位置为自变量计算线性趋势的斜率，支持四种方法:

- sklearn LinearRegression
- scipy.stats.linregress
- numpy.polyfit
- 手动最小二乘法

Parameters
----------
data : pandas.DataFrame
    包含数据的DataFrame
column : str
    数据列名

Attributes
----------
data : pandas.DataFrame
    输入数据
column : str
    列名
y : numpy.ndarray
    转换后的数据数组
x : numpy.ndarray
    x轴数组（索引）

Examples
--------
>>> calc = SlopeCalculator(df, 'AVG_BAD')
>>> calc.calculate_manual()
1.0
>>> calc.calculate_all()['numpy']
1.0
)";

const char* kInitDoc = R"(初始化斜率计算器。

Parameters
----------
data : pandas.DataFrame
    包含数据的DataFrame
column : str
    数据列名
)";

const char* kCalcSklearnDoc = R"(使用sklearn LinearRegression计算斜率。

Returns
-------
float
    线性回归的斜率值
)";

const char* kCalcScipyDoc = R"(使用scipy.stats.linregress计算斜率。

Returns
-------
tuple
    (slope, r_value, p_value, std_err)：斜率值、相关系数、p值、标准误差
)";

const char* kCalcNumpyDoc = R"(使用numpy.polyfit计算斜率。

Returns
-------
float
    线性回归的斜率值
)";

const char* kCalcManualDoc = R"(使用手动最小二乘法计算斜率。

Returns
-------
float
    线性回归的斜率值
)";

const char* kCalcAllDoc = R"(使用所有方法计算斜率。

Returns
-------
dict
    包含各种方法计算结果的字典，键依次为 'sklearn', 'scipy_slope',
    'scipy_r_value', 'scipy_p_value', 'scipy_std_err', 'numpy', 'manual'
)";

const char* kCalculateDoc = R"(静态方法：使用指定方法计算斜率。

Parameters
----------
data : pandas.DataFrame
    包含数据的DataFrame
column : str
    数据列名
method : str, default 'sklearn'
    计算方法: 'sklearn', 'scipy', 'numpy', 'manual'

Returns
-------
float or tuple
    斜率值（scipy返回元组，其他返回浮点数）

Examples
--------
>>> SlopeCalculator.calculate(df, 'AVG_BAD', method='manual')
1.0
)";

// ---- helpers ----------------------------------------------------------------

py::object self_attr(const char* name) { return vm::modattr(kModule, name); }

// y = np.array(data[column]); x = np.arange(len(y)).
struct XY {
    // Two arrays of equal length; x holds the integers 0 to n-1 and y the column's values in row
    // order.
    py::object y, x;
};

// The column a slope is fitted to, read by the float rule of every statistic
// (narrow floats, bools, categories of numbers, decimals and numbers held as
// objects as float64); text, dates and complex numbers are refused by name.
py::object slope_column(py::handle data, py::handle column, const char* what) {
    return vm::numeric_column(vm::one_column(data, column, what), column, what);
}

// Reads the column and pairs it with its positions. Rows labelled 7, 3, 9 get x = 0, 1, 2, so
// labels have no effect on the slope. Missing values are not dropped, as that would shift the
// positions of the rows after them.
XY column_xy(py::handle np, py::handle data, py::handle column, const char* what) {
    py::object series = slope_column(data, column, what);
    XY r;
    r.y = np.attr("array")(series);
    r.x = np.attr("arange")(py::len(r.y));
    return r;
}

// ---- module functions -------------------------------------------------------

py::object slope_sklearn(vm::Args& a) {
    // Imported inside the call, so the module itself loads without scikit-learn and only this
    // method needs it.
    py::object LinearRegression = py::module_::import("sklearn.linear_model").attr("LinearRegression");
    py::object series = slope_column(a[0], a[1], "calculate_slope_sklearn");
    // No slope without two rows, nor through a missing value: NaN.
    if (py::len(series) < 2 || vm::truth(series.attr("isna")().attr("any")()))
        return py::float_(std::numeric_limits<double>::quiet_NaN());
    py::object np = vm::np();
    // fit wants x as a table with one row per sample, so n values become n rows of one column. y
    // gets the same shape, which decides the shape of coef_ below.
    py::object y = np.attr("array")(series).attr("reshape")(-1, 1);
    py::object x = np.attr("arange")(py::len(series)).attr("reshape")(-1, 1);
    py::object model = LinearRegression();
    model.attr("fit")(x, y);
    // With a two-dimensional y, coef_ has one row per target and one column per feature, here 1 by
    // 1; the slope is its only entry.
    return model.attr("coef_")[py::make_tuple(0, 0)];
}

py::object slope_scipy(vm::Args& a) {
    py::object stats = py::module_::import("scipy").attr("stats");
    XY xy = column_xy(vm::np(), a[0], a[1], "calculate_slope_scipy");
    // Fewer than two rows: every figure NaN (SciPy releases differ: NaNs or their own refusal).
    if (py::len(xy.y) < 2) {
        // Four NaNs keep the shape of a normal result, so callers can unpack it the same way for
        // any length.
        const py::float_ nan(std::numeric_limits<double>::quiet_NaN());
        return py::make_tuple(nan, nan, nan, nan);
    }
    // linregress unpacks as slope, intercept, r, p and standard error. v[1], the intercept, is
    // left out, which is why the indexes jump from 0 to 2.
    auto v = vm::unpack_n(stats.attr("linregress")(xy.x, xy.y), 5);
    return py::make_tuple(v[0], v[2], v[3], v[4]);
}

py::object slope_numpy(vm::Args& a) {
    py::object np = py::module_::import("numpy");
    XY xy = column_xy(np, a[0], a[1], "calculate_slope_numpy");
    // No line through fewer than two rows: NaN, as the scikit-learn road gives.
    if (py::len(xy.y) < 2) return py::float_(std::numeric_limits<double>::quiet_NaN());
    // polyfit lists the coefficients from the highest power down, so for degree 1 v[0] is the
    // slope and v[1] the intercept.
    auto v = vm::unpack_n(np.attr("polyfit")(xy.x, xy.y, 1), 2);
    return v[0];
}

// Worked example for the values 1, 3, 2: the means are x = 1 and y = 2, the products of the
// deviations are 1, 0, 0 with sum 1, the squared x deviations sum to 2, and the slope is 0.5.
py::object slope_manual(vm::Args& a) {
    py::object np = vm::np();
    XY xy = column_xy(np, a[0], a[1], "calculate_slope_manual");
    py::object x_mean = np.attr("mean")(xy.x);
    py::object y_mean = np.attr("mean")(xy.y);
    py::object dx = xy.x - x_mean;
    // np.sum does not skip NaN, and neither does the mean of y, so one missing value makes the
    // whole numerator NaN.
    py::object numerator = np.attr("sum")(dx * (xy.y - y_mean));
    py::object denominator = np.attr("sum")(dx.attr("__pow__")(2));
    // No length check is needed: with one row or none both sums are 0.0, and as numpy floats they
    // divide to NaN, where Python floats would raise ZeroDivisionError.
    PyObject* r = PyNumber_TrueDivide(numerator.ptr(), denominator.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// ---- SlopeCalculator --------------------------------------------------------

py::object calc_init(vm::Args& a) {
    py::object self = a[0];
    // Keeps the caller's frame itself, not a copy, so later changes to it are seen by the
    // calculate methods.
    self.attr("data") = a[1];
    self.attr("column") = a[2];
    // Reading the column here makes a bad column fail when the calculator is built, not at the
    // first calculation.
    py::object series = slope_column(a[1], a[2], "SlopeCalculator");
    self.attr("series") = series;
    py::object np = vm::np();
    // y, x and series are a snapshot for the user to look at. The calculate methods start again
    // from data and column, so changing these arrays does not change any slope.
    self.attr("y") = np.attr("array")(series);
    self.attr("x") = np.attr("arange")(py::len(series));
    return py::none();
}

// Calls the module function named fn with the stored data and column, so the methods and the
// functions give the same results. The column is read anew on each call.
py::object forward(vm::Args& a, const char* fn) {
    py::object self = a[0];
    return self_attr(fn)(self.attr("data"), self.attr("column"));
}

// Goes through the methods of self, so a subclass that overrides one is respected. An exception
// from any of the four ends the call and no partial dict is returned.
py::object calc_all(vm::Args& a) {
    py::object self = a[0];
    py::dict out;
    out["sklearn"] = self.attr("calculate_sklearn")();
    // Called once; its tuple of slope, r, p and standard error is spread over the four scipy_ keys
    // in that order.
    py::object sc = self.attr("calculate_scipy")();
    out["scipy_slope"] = sc[py::int_(0)];
    out["scipy_r_value"] = sc[py::int_(1)];
    out["scipy_p_value"] = sc[py::int_(2)];
    out["scipy_std_err"] = sc[py::int_(3)];
    out["numpy"] = self.attr("calculate_numpy")();
    out["manual"] = self.attr("calculate_manual")();
    return std::move(out);
}

// Compares with Python's ==, so the method argument may be of any type: None equals no word and
// ends in the ValueError of calc_static.
bool equals(py::handle a, const char* b) {
    PyObject* r = PyObject_RichCompare(a.ptr(), py::str(b).ptr(), Py_EQ);
    if (!r) throw py::error_already_set();
    return vm::truth(py::reinterpret_steal<py::object>(r));
}

py::object calc_static(vm::Args& a) {
    // The calculator is built first, so a missing column is reported even
    // for a method word that is not accepted.
    py::object calc = self_attr(kClass)(a[0], a[1]);
    const py::object& method = a[2];
    // Maps each accepted word to a method of the class. It holds plain C strings and no Python
    // objects, so being static raises no question of references at exit.
    static const std::pair<const char*, const char*> kMethods[] = {
        {"sklearn", "calculate_sklearn"},
        {"scipy", "calculate_scipy"},
        {"numpy", "calculate_numpy"},
        {"manual", "calculate_manual"},
    };
    // Words must match exactly: 'scipy' returns the four-value tuple of calculate_scipy, while
    // 'SciPy' falls through to the error.
    for (const auto& [word, meth] : kMethods)
        if (equals(method, word)) return calc.attr(meth)();
    throw py::value_error("不支持的方法: " + vm::py_str(method) + "。请选择: 'sklearn', 'scipy', 'numpy', 'manual'");
}

}  // namespace

PYBIND11_MODULE(Trend_Probe, m) {
    m.attr("logging") = py::module_::import("logging");
    m.attr("np") = vm::np();
    m.attr("pd") = vm::pd();

    vm::set_pandas_options();
    vm::basic_logging_config();

    // One list for all four functions, so data is a[0] and column a[1] in each.
    const std::vector<vm::Param> data_column = {vm::req("data"), vm::req("column")};
    vm::def(m, "calculate_slope_sklearn", data_column, slope_sklearn, kSklearnDoc);
    vm::def(m, "calculate_slope_scipy", data_column, slope_scipy, kScipyDoc);
    vm::def(m, "calculate_slope_numpy", data_column, slope_numpy, kNumpyDoc);
    vm::def(m, "calculate_slope_manual", data_column, slope_manual, kManualDoc);

    py::dict ns;
    // Here self takes a[0] and moves data and column to a[1] and a[2]. This shift is why the slope
    // functions cannot serve as methods directly and forward stands between them.
    ns["__init__"] = vm::method(m, kClass, "__init__", {vm::req("self"), vm::req("data"), vm::req("column")},
                                calc_init, kInitDoc);
    ns["calculate_sklearn"] = vm::method(m, kClass, "calculate_sklearn", {vm::req("self")},
                                         [](vm::Args& a) { return forward(a, "calculate_slope_sklearn"); },
                                         kCalcSklearnDoc);
    ns["calculate_scipy"] = vm::method(m, kClass, "calculate_scipy", {vm::req("self")},
                                       [](vm::Args& a) { return forward(a, "calculate_slope_scipy"); },
                                       kCalcScipyDoc);
    ns["calculate_numpy"] = vm::method(m, kClass, "calculate_numpy", {vm::req("self")},
                                       [](vm::Args& a) { return forward(a, "calculate_slope_numpy"); },
                                       kCalcNumpyDoc);
    ns["calculate_manual"] = vm::method(m, kClass, "calculate_manual", {vm::req("self")},
                                        [](vm::Args& a) { return forward(a, "calculate_slope_manual"); },
                                        kCalcManualDoc);
    ns["calculate_all"] = vm::method(m, kClass, "calculate_all", {vm::req("self")}, calc_all, kCalcAllDoc);
    // A static method gets no self, so the slots are a[0] data, a[1] column and a[2] method.
    ns["calculate"] = vm::staticmethod(vm::method(
        m, kClass, "calculate", {vm::req("data"), vm::req("column"), vm::opt("method", py::str("sklearn"))},
        calc_static, kCalculateDoc));
    // Has to be on the module before calculate can run, since calc_static finds the class there by
    // name.
    m.attr(kClass) = vm::make_class(m, kClass, py::make_tuple(), ns, py::object(), kClassDoc);
}
