// Velmora.Sample.Decline_Guess: reject inference.  Rejected applications get
// an inferred target (from a score column or the approved bad rate) and are
// returned below the approved ones in one frame.
#include "Sample/sample_args.hpp"

#include "common/boundary.hpp"
#include "common/frame_columns.hpp"
#include "common/equal_width.hpp"

#include "common/frame_ops.hpp"

namespace {

using namespace sample_args;

// Builds a Python extension module whose classes give rejected loan applications a target and
// stack them below the approved ones. Constructors check their arguments and store them as
// attributes on the Python object, and each infer reads those attributes again when called, so a
// later assignment affects the next call. The infer methods work on pandas frames: they settle the
// column names, copy the frames they alter, write the target on the rejected copy and hand both
// frames to combine. Module initialisation wraps these functions into classes in a fixed order:
// the base first, because the methods derive from it, and the factory last, because its table
// holds the finished classes.
const char* kModuleDoc = R"(Reject inference classes for credit modeling.

This module provides classes for applying reject inference techniques, which
handle the selection bias of credit models built on approved loan data only:
rejected applications get an inferred target and are combined with the
approved ones.

Classes
-------
DeclineGuesser
    Abstract base class of the reject inference methods.
SimpleAugmentInferrer
    Random 0/1 targets drawn at the approved (or a given) bad rate.
HardCutoffInferrer
    Bad below a score cutoff, good at or above it.
FuzzyAugmentInferrer
    Fractional targets 1 - score, with row weights.
ParcelingInferrer
    Bad rate of the approved score parcel with the same number.
DeclineGuessFactory
    Creates a method from its name.

Examples
--------
>>> inferrer = DeclineGuessFactory.create('parceling', n_parcels=5)
>>> combined = inferrer.infer(df_approved, df_rejected, 'score')
)";

const char* kBaseDoc = R"(Abstract base class for reject inference methods.

Parameters
----------
target_col : str
    Name of the target column.
score_col : str
    Name of the score/probability column.
)";

const char* kBaseInitDoc = R"(Initialize DeclineGuesser.

Parameters
----------
target_col : str
    Target column name.
score_col : str
    Score column name.
)";

// Also serves as the template for the methods' infer docs: infer_doc replaces everything before
// the first line break, so the summary has to stay on one line.
const char* kBaseInferDoc = R"(Apply reject inference.

Parameters
----------
df_approved : pd.DataFrame
    Approved applications, which have the target.
df_rejected : pd.DataFrame
    Rejected applications, which have none.
score_col : str, optional
    Score column for this call (None or "": the object's score_col).

Returns
-------
pd.DataFrame
    Combined DataFrame with inferred targets for rejected applications.
)";

// Keeps the base text from its first line break onwards and puts another summary in front. Because
// the break itself is kept, "Apply hard cutoff inference." is still followed by the blank line and
// the parameter section.
std::string infer_doc(const char* first) {
    std::string d = kBaseInferDoc;
    return first + d.substr(d.find('\n'));
}

// Puts a method's own option after the two shared parameters. The option argument is the full
// heading, such as "cutoff : float, default 0.5", and line is its description, indented here by
// four spaces; example has to bring its own final line break.
std::string class_doc(const char* first, const char* option, const char* line, const char* example) {
    return std::string(first) + "\n\nParameters\n----------\ntarget_col : str\n    Name of the target column.\n"
           "score_col : str\n    Name of the score/probability column.\n" + option + "\n    " + line +
           "\n\nExamples\n--------\n" + example;
}

// The score column of one call: the argument when it is a non-empty string,
// else the object's score_col (which must still be a string).
py::object score_column(const py::object& self, const py::object& arg) {
    py::object given = to_str(arg, "score_col", true);
    // None is tested before the length is taken, since len(None) would raise. Both None and ""
    // fall back to the attribute.
    py::object col = (!given.is_none() && py::len(given) > 0) ? given : py::object(self.attr("score_col"));
    // The attribute can have been reassigned since the constructor checked it, so its type is
    // tested again here. The test is exact, so an instance of a str subclass is refused as well.
    if (!PyUnicode_CheckExact(col.ptr())) vm::raise_return_type("str", col);
    return col;
}

// The score column of a call that reads both the score and the target
// (which it writes on the rejected rows): the two must differ.
py::object score_beside_target(const py::object& self, const py::object& arg, const char* who) {
    py::object score = score_column(self, arg);
    // With one name for both, writing the inferred target would overwrite the scores of the
    // rejected rows.
    vm::distinct_columns(score, self.attr("target_col"), who, "score_col", "target_col");
    return score;
}

// frame[name] as one column (a duplicated column name is refused).
py::object column(const py::object& frame, const py::object& name, const char* who) {
    return vm::one_column(frame, name, who);
}

// A score column as numbers (the shared score rule): dates, text and
// complex numbers are refused by name.
py::object score_of(const py::object& frame, const py::object& name, const char* who) {
    return vm::score_numbers(column(frame, name, who), "score column " + vm::py_repr(name), who);
}

// The approved rows' target as the inference reads it: 0/1 (a category by
// its values), missing values passing; any other value is refused by name.
py::object approved_target(const py::object& frame, const py::object& name, const char* who) {
    return vm::require_binary_target(column(frame, name, who), name, who);
}

// Stacks the approved rows above the rejected ones and renumbers them from 0, so the callers'
// index labels are not kept: 3 approved and 2 rejected rows give labels 0 to 4, with the rejected
// ones at 3 and 4. A column found in just one of the frames is filled with missing values for the
// other's rows.
py::object combine(const py::object& approved, const py::object& rejected) {
    py::list parts;
    parts.append(approved);
    parts.append(rejected);
    return vm::pd().attr("concat")(parts, py::arg("ignore_index") = true);
}

// The 1 stands on the left, so the column's reflected subtraction runs element by element; a
// missing value stays missing.
py::object one_minus(const py::object& v) { return py::int_(1) - v; }

// ---- base ----------------------------------------------------------------------

py::object base_init(vm::Args& a) {
    py::object self = a[0];
    // Both names are converted before either is stored, so a bad score_col does not leave an
    // object with a new target_col only.
    py::object target = to_str(a.get("target_col"), "target_col");
    py::object score = to_str(a.get("score_col"), "score_col");
    self.attr("target_col") = target;
    self.attr("score_col") = score;
    return py::none();
}

// Every method's constructor tests its arguments in signature order (the
// base's two, then its own option) before it sets anything.
void check_base_args(vm::Args& a) {
    // The converted values are dropped, as only the errors matter here; the base constructor
    // converts them again when init_base runs.
    to_str(a.get("target_col"), "target_col");
    to_str(a.get("score_col"), "score_col");
}

// Every method's constructor: the base's two arguments, then its own option.
void init_base(const py::object& self, vm::Args& a) {
    // Calls the __init__ of the Python class found in the module, which reaches base_init and sets
    // target_col and score_col. The callers run it after their own option has been converted.
    vm::modattr("Velmora.Sample.Decline_Guess", "DeclineGuesser")
        .attr("__init__")(self, a.get("target_col"), a.get("score_col"));
}

// ---- simple augmentation ------------------------------------------------------------

py::object simple_init(vm::Args& a) {
    check_base_args(a);
    // None is a valid rate and is stored as it is; simple_infer then takes the rate from the
    // approved rows.
    py::object rate = to_float(a.get("bad_rate"), "bad_rate", true);
    init_base(a[0], a);
    a[0].attr("bad_rate") = rate;
    return py::none();
}

py::object simple_infer(vm::Args& a) {
    py::object self = a[0];
    // This method draws without reading scores, so the result is dropped. The call remains for its
    // check: a score_col of the wrong type raises here as it does in the other methods.
    score_column(self, a.get("score_col"));
    const py::object& approved = a.get("df_approved");
    const py::object& rejected = a.get("df_rejected");
    py::object target = self.attr("target_col");
    py::object p = self.attr("bad_rate");
    // The mean skips missing targets: 1, 0, 0 and a missing value give 1/3. The approved target is
    // read only when no rate was set.
    if (p.is_none()) p = approved_target(approved, target, "SimpleAugmentInferrer.infer").attr("mean")();
    py::object rnd = vm::np().attr("random");
    // Seeding right before the draw makes the result repeatable: the same rate and number of
    // rejected rows give the same targets on every call. This sets NumPy's global generator, so
    // later np.random draws in the process continue from this state.
    rnd.attr("seed")(42);
    // One trial per rejected row gives 0 or 1, with p as the chance of a 1. NumPy raises for a p
    // outside 0 to 1 or NaN, the latter being the mean when no approved target is known.
    py::object draws = rnd.attr("binomial")(1, p, py::len(rejected));
    py::object rej = rejected.attr("copy")();
    vm::set_values(rej, target, draws);
    // The approved frame is passed without a copy because nothing was written to it.
    return combine(approved, rej);
}

// ---- hard cutoff -------------------------------------------------------------------------

py::object hard_init(vm::Args& a) {
    check_base_args(a);
    py::object cutoff = vm::arg_float(a.get("cutoff"), "cutoff");
    init_base(a[0], a);
    a[0].attr("cutoff") = cutoff;
    return py::none();
}

py::object hard_infer(vm::Args& a) {
    py::object self = a[0];
    const char* who = "HardCutoffInferrer.infer";
    py::object score = score_beside_target(self, a.get("score_col"), who);
    py::object target = self.attr("target_col");
    // The approved rows keep their own target in the combined frame: it is read by the one 0/1 rule, as every
    // other inference reads it.
    const py::object& approved = a.get("df_approved");
    // Called for its error only; the checked column is not used. Approved rows without a target
    // column are accepted, and their target is then missing in the combined frame if the rejected
    // rows are not empty.
    if (approved.attr("columns").contains(target)) approved_target(approved, target, who);
    py::object rej = a.get("df_rejected").attr("copy")();
    // Low scores are bad; a missing score (NaN, an Int64 score's NA)
    // compares false and counts as good.
    py::object low = score_of(rej, score, who).attr("__lt__")(self.attr("cutoff"));
    // Turns the true/false result into 1/0, replacing a target column that the rejected frame may
    // already have.
    vm::set_item(rej, target, low.attr("astype")(vm::builtin("int")));
    return combine(a.get("df_approved"), rej);
}

// ---- fuzzy augmentation ------------------------------------------------------------------

py::object fuzzy_init(vm::Args& a) {
    check_base_args(a);
    py::object factor = vm::arg_float(a.get("weight_factor"), "weight_factor");
    init_base(a[0], a);
    a[0].attr("weight_factor") = factor;
    return py::none();
}

py::object fuzzy_infer(vm::Args& a) {
    py::object self = a[0];
    const char* who = "FuzzyAugmentInferrer.infer";
    py::object score = score_beside_target(self, a.get("score_col"), who);
    py::object target = self.attr("target_col");
    // Both frames are copied, as each gets a _weight column and the callers' frames must stay
    // unchanged.
    py::object app = a.get("df_approved").attr("copy")();
    py::object rej = a.get("df_rejected").attr("copy")();
    py::object p = score_of(app, score, who);
    py::object y = approved_target(app, target, who);
    // With a 0/1 target just one of the two products counts. For a score of 0.8 and a factor of
    // 0.9, target 1 gives 0.8 * 0.9 = 0.72 and target 0 gives 0.2 * 0.9 = 0.18. A missing score or
    // target gives a missing weight.
    py::object w = ((p * y) + (one_minus(p) * one_minus(y))) * self.attr("weight_factor");
    vm::set_item(app, py::str("_weight"), w);
    // Rejected rows get a fraction rather than a class: a score of 0.8 becomes a target of 0.2.
    // The combined target column therefore mixes the approved 0/1 values with fractions.
    vm::set_item(rej, target, one_minus(score_of(rej, score, who)));
    // A constant for every rejected row; weight_factor acts on the approved weights only.
    vm::set_item(rej, py::str("_weight"), py::float_(1.0));
    return combine(app, rej);
}

// ---- parceling --------------------------------------------------------------------------------

py::object parcel_init(vm::Args& a) {
    check_base_args(a);
    py::object n = to_int(a.get("n_parcels"), "n_parcels", false);
    init_base(a[0], a);
    a[0].attr("n_parcels") = n;
    // Exists from construction on, and stays None until parcel_infer stores the rates of its
    // approved rows.
    a[0].attr("parcel_rates_") = py::none();
    return py::none();
}

// The bins of the rejected scores' equal-width bands: pandas.cut's own
// count (it cuts the range itself), or, over a range wider than the largest
// double, where pandas' width overflows, the shared equal-width points with
// the lowest edge lowered by 0.1 % of the range, as pandas lowers it.
py::object band_edges(const py::object& scores, const py::object& n) {
    py::object dtype = scores.attr("dtype");
    // Only a NumPy float column that is not empty, with an integer count of at least 1, can take
    // the path with computed edges. Everything else goes back as n, so pandas.cut applies its own
    // rules and raises its own errors, as it does for an empty column. The type of n is tested
    // before it is compared with 1.
    if (!py::isinstance(dtype, vm::np().attr("dtype")) || py::str(dtype.attr("kind")).not_equal(py::str("f")) ||
        py::len(scores) == 0 || !PyLong_Check(n.ptr()) || n < py::int_(1))
        return n;
    py::object lo = scores.attr("min")(), hi = scores.attr("max")();
    // Scores from -1e308 to 1e308 show the case: each end is a valid double, but their distance of
    // 2e308 is not. Ordinary ranges leave here with the plain count.
    if (!vm::equal_width_overflows(lo, hi)) return n;
    py::array_t<double> edges = vm::equal_width_points(lo, hi, n);
    // Each end is scaled before the subtraction, since hi - lo would overflow first. For -1e308
    // and 1e308 this lowers the first edge by 1e305 + 1e305 = 2e305, to -1.002e308.
    edges.mutable_data()[0] -= py::cast<double>(hi) * 0.001 - py::cast<double>(lo) * 0.001;
    return std::move(edges);
}

py::object parcel_infer(vm::Args& a) {
    py::object self = a[0];
    const char* who = "ParcelingInferrer.infer";
    py::object score = score_beside_target(self, a.get("score_col"), who);
    py::object target = self.attr("target_col");
    py::object n = self.attr("n_parcels");
    py::object pd = vm::pd();
    // A working column on the two copies. The name is reserved: an input column called _parcel is
    // overwritten on the copy and absent from the result.
    py::str parcel("_parcel");
    py::object app = a.get("df_approved").attr("copy")();
    py::object rej = a.get("df_rejected").attr("copy")();

    // Approved parcels hold roughly equal numbers of rows, and labels=False gives them numbers
    // from 0. Scores 0.1, 0.2, 0.3 and 0.4 with two parcels get 0, 0, 1, 1. Heavily tied scores
    // can make quantile edges coincide; "drop" merges these, leaving fewer than n parcels, where
    // pandas would otherwise raise.
    py::dict qkw;
    qkw["q"] = n;
    qkw["labels"] = false;
    qkw["duplicates"] = "drop";
    vm::set_item(app, parcel, pd.attr("qcut")(score_of(app, score, who), **qkw));
    py::object y = approved_target(app, target, who);
    // Averages the known targets of each parcel. With parcels 0, 0, 1, 1 and targets 1, 0, 0, 0
    // the rates are 0.5 and 0. Rows without a score have no parcel and drop out here, but their
    // targets still count in the overall mean used further down.
    py::object rates = y.attr("groupby")(app[parcel]).attr("mean")();
    // Stored before the rejected scores are read, so an error from those leaves the new rates on
    // the object. Each call replaces the rates of the one before.
    self.attr("parcel_rates_") = rates;

    py::dict ckw;
    // Rejected bands have equal width over the rejected scores' own range, so band k and approved
    // parcel k share a number, not a score interval. With two bands, scores 0.0 and 1.0 fall in
    // bands 0 and 1 whatever the approved scores were.
    py::object rejected = score_of(rej, score, who);
    ckw["bins"] = band_edges(rejected, n);
    ckw["labels"] = false;
    // Intervals are open on the left by default; this closes the first one, so that the smallest
    // score belongs to band 0.
    ckw["include_lowest"] = true;
    vm::set_item(rej, parcel, pd.attr("cut")(rejected, **ckw));
    // Rejected band k takes the rate of approved parcel k; a band without an
    // approved parcel, or a missing score, takes the approved mean.
    py::object inferred = rej[parcel].attr("map")(rates).attr("fillna")(y.attr("mean")());
    vm::set_item(rej, target, inferred);
    app = app.attr("drop")(parcel, py::arg("axis") = 1);
    rej = rej.attr("drop")(parcel, py::arg("axis") = 1);
    return combine(app, rej);
}

// ---- factory -------------------------------------------------------------------------------------

py::object factory_create(vm::Args& a) {
    py::object cls = a[0];
    const py::object& method = a.get("method");
    if (!PyUnicode_CheckExact(method.ptr())) vm::raise_arg_type("method", "str", method);
    // Only the lookup key is lowered, so "Parceling" finds "parceling", while the error message
    // shows the name as the caller wrote it.
    py::object key = method.attr("lower")();
    py::object methods = cls.attr("_methods");
    // The C call returns 1 for found, 0 for absent and -1 when the test itself raised. That
    // pending Python error has to be passed on before the message for an unknown name is built.
    if (PySequence_Contains(methods.ptr(), key.ptr()) != 1) {
        if (PyErr_Occurred()) throw py::error_already_set();
        py::object names = vm::builtin("list")(methods.attr("keys")());
        throw py::value_error("Unknown method '" + vm::py_str(method) + "'. Available: " + vm::py_str(names));
    }
    py::dict options = py::reinterpret_borrow<py::dict>(a.get("kwargs")).attr("copy")();
    // The options go to the class unchanged and its constructor checks them: create('hard',
    // cutoff=0.4) amounts to HardCutoffInferrer(cutoff=0.4).
    return methods[key](**options);
}

// The table's own order: the same list in every process, whatever the hash seed.
py::object factory_available(vm::Args& a) {
    // Aliases are listed as well, so the table built at module initialisation gives seven names
    // for four classes.
    return vm::builtin("list")(a[0].attr("_methods").attr("keys")());
}

}  // namespace

PYBIND11_MODULE(Decline_Guess, m) {
    m.doc() = kModuleDoc;
    m.attr("pd") = vm::pd();
    m.attr("np") = vm::np();
    vm::from_import(m, "typing", {"Optional", "Union", "List", "Dict", "Any", "Tuple"});
    vm::from_import(m, "abc", {"ABC", "abstractmethod"});
    py::module_ abc = py::module_::import("abc");

    // Gives the abstract infer and its four implementations the same signature, with a fresh list
    // for each of them.
    auto infer_params = [] {
        return std::vector<vm::Param>{vm::req("self"), vm::req("df_approved"), vm::req("df_rejected"),
                                      vm::opt("score_col", py::none())};
    };
    {
        const char* cls = "DeclineGuesser";
        py::dict ns;
        ns["__init__"] = vm::method(m, cls, "__init__",
                                    {vm::req("self"), vm::opt("target_col", py::str("target")),
                                     vm::opt("score_col", py::str("score"))},
                                    base_init, kBaseInitDoc);
        // The abstract mark takes effect together with the ABCMeta metaclass below: the base
        // cannot be instantiated, and a subclass can be once it defines infer. The body returns
        // None if a subclass calls it through super().
        ns["infer"] = abc.attr("abstractmethod")(
            vm::method(m, cls, "infer", infer_params(), [](vm::Args&) { return py::object(py::none()); },
                       kBaseInferDoc));
        m.attr(cls) = vm::make_class(m, cls, py::make_tuple(abc.attr("ABC")), ns, abc.attr("ABCMeta"), kBaseDoc);
    }
    py::object base = m.attr("DeclineGuesser");

    // One row per concrete class: its texts, the default of its own option and the two functions
    // behind __init__ and infer. default_value holds a Python reference, so rows can be built only
    // while the interpreter is running.
    struct Method {
        const char* cls;
        const char* doc_first;
        const char* option;
        py::object default_value;
        const char* option_line;
        const char* example;
        const char* infer_first;
        vm::Impl init;
        vm::Impl infer;
    };
    const Method methods[] = {
        {"SimpleAugmentInferrer", "Simple augmentation reject inference method.", "bad_rate : float, optional",
         py::none(), "Override bad rate to use.",
         ">>> inferrer = SimpleAugmentInferrer(bad_rate=0.3)\n>>> combined = inferrer.infer(df_approved, "
         "df_rejected)\n",
         "Apply simple augmentation.", simple_init, simple_infer},
        {"HardCutoffInferrer", "Hard cutoff reject inference method.", "cutoff : float, default 0.5",
         py::float_(0.5), "Score cutoff threshold.",
         ">>> inferrer = HardCutoffInferrer(cutoff=0.4)\n>>> combined = inferrer.infer(df_approved, df_rejected, "
         "'score')\n",
         "Apply hard cutoff inference.", hard_init, hard_infer},
        {"FuzzyAugmentInferrer", "Fuzzy augmentation reject inference method.", "weight_factor : float, default 1.0",
         py::float_(1.0), "Factor to adjust weights.",
         ">>> inferrer = FuzzyAugmentInferrer(weight_factor=0.9)\n>>> combined = inferrer.infer(df_approved, "
         "df_rejected, 'score')\n",
         "Apply fuzzy augmentation.", fuzzy_init, fuzzy_infer},
        {"ParcelingInferrer", "Parceling reject inference method.", "n_parcels : int, default 10", py::int_(10),
         "Number of score parcels.",
         ">>> inferrer = ParcelingInferrer(n_parcels=5)\n>>> combined = inferrer.infer(df_approved, df_rejected, "
         "'score')\n",
         "Apply parceling inference.", parcel_init, parcel_infer},
    };
    // Matched to methods by position, so a new or moved row needs the same change here. Each name
    // must also equal the one its init function passes to a.get, as "cutoff" does in hard_init.
    const char* own_names[] = {"bad_rate", "cutoff", "weight_factor", "n_parcels"};
    for (size_t i = 0; i < std::size(methods); ++i) {
        const Method& d = methods[i];
        py::dict ns;
        const std::string init_doc = std::string("Initialize ") + d.cls + ".";
        ns["__init__"] = vm::method(m, d.cls, "__init__",
                                    {vm::req("self"), vm::opt("target_col", py::str("target")),
                                     vm::opt("score_col", py::str("score")), vm::opt(own_names[i], d.default_value)},
                                    d.init, init_doc.c_str());
        ns["infer"] = vm::method(m, d.cls, "infer", infer_params(), d.infer, infer_doc(d.infer_first).c_str());
        const std::string doc = class_doc(d.doc_first, d.option, d.option_line, d.example);
        // Defining infer in ns is what lifts the abstract mark inherited from the base, so these
        // classes can be instantiated.
        m.attr(d.cls) = vm::make_class(m, d.cls, py::make_tuple(base), ns, abc.attr("ABCMeta"), doc.c_str());
    }

    {
        const char* cls = "DeclineGuessFactory";
        py::dict ns;
        // Keys have to be lower case because factory_create lowers the requested name before the
        // lookup. Aliases point to the same class object, and the insertion order is the order
        // that available_methods and the error message show.
        py::dict table;
        table["simple"] = m.attr("SimpleAugmentInferrer");
        table["augment"] = m.attr("SimpleAugmentInferrer");
        table["hard"] = m.attr("HardCutoffInferrer");
        table["hardcutoff"] = m.attr("HardCutoffInferrer");
        table["fuzzy"] = m.attr("FuzzyAugmentInferrer");
        table["parceling"] = m.attr("ParcelingInferrer");
        table["parcel"] = m.attr("ParcelingInferrer");
        ns["_methods"] = table;
        py::object create = vm::method(
            m, cls, "create", {vm::req("cls"), vm::opt("method", py::str("parceling")), vm::varkw("kwargs")},
            factory_create,
            "Create a reject inference method.\n\nParameters\n----------\nmethod : str, default 'parceling'\n"
            "    Method name.\n**kwargs\n    Additional parameters for the method.\n\nReturns\n-------\n"
            "DeclineGuesser\n    Instantiated reject inferrer.\n\nRaises\n------\nValueError\n"
            "    If method name is not recognized.\n");
        // Declared to return a DeclineGuesser (the mapped class is one of its subclasses).
        py::dict ret;
        ret["return_annotation"] = base;
        // Signature objects are immutable: replace returns a new one, which has to be assigned
        // back.
        create.attr("__signature__") = create.attr("__signature__").attr("replace")(**ret);
        // Set beside the signature because typing.get_type_hints reads __annotations__ and not
        // __signature__.
        py::dict ann;
        ann["return"] = base;
        create.attr("__annotations__") = ann;
        // Wrapped last, once the signature and annotations are on the plain callable. As a class
        // method it receives the class as its first argument, through which factory_create finds
        // _methods.
        ns["create"] = vm::classmethod(create);
        ns["available_methods"] = vm::classmethod(
            vm::method(m, cls, "available_methods", {vm::req("cls")}, factory_available,
                       "Get list of available methods.\n\nReturns\n-------\nlist of str\n    Available method names.\n"));
        m.attr(cls) = vm::make_class(
            m, cls, py::tuple(), ns, py::object(),
            "Factory class for creating reject inference methods.\n\nExamples\n--------\n"
            ">>> inferrer = DeclineGuessFactory.create('parceling', n_parcels=5)\n"
            ">>> inferrer = DeclineGuessFactory.create('fuzzy', weight_factor=0.9)\n");
    }
}
