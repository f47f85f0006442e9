// Velmora._vmcheck: a small private module that exercises the binding layer,
// so its rules are tested on their own and not only through the modules.
#include "common/vm.hpp"
#include "common/arg_kinds.hpp"

// Registers small functions and two classes whose bodies mostly hand back what they received, so a
// caller can see how arguments were bound, converted or refused. Class members are gathered in a
// dict first, and make_class then builds the class from it.
PYBIND11_MODULE(_vmcheck, m) {
    // The body sees the parameters in declaration order, whatever their kind: echo(1, 2, 3, d=4)
    // fills a and b, leaves 3 to args and d to kwargs, and c stays 1.
    vm::def(m, "echo",
            {vm::req("a"), vm::opt("b", py::list()), vm::varargs("args"), vm::kwonly("c", py::int_(1)),
             vm::varkw("kwargs")},
            [](vm::Args& a) { return py::make_tuple(a[0], a[1], a[2], a[3], a[4]); },
            "Return the bound arguments.");
    vm::def(m, "typed",
            {vm::req("s"), vm::req("i"), vm::req("x"), vm::req("flag"), vm::opt("items", py::none())},
            [](vm::Args& a) {
                // C++ does not fix the order in which these conversions run, so with two bad
                // arguments either error may come first.
                return py::make_tuple(vm::arg_str(a[0], "s"), vm::arg_int(a[1], "i"), vm::arg_float(a[2], "x"),
                                      py::bool_(vm::arg_bool(a[3])), vm::arg_list(a[4], "items", true));
            });
    vm::with_bounds_count_message(vm::def(m, "bounded",
                                          {vm::req("a"), vm::req("b"), vm::opt("c", py::int_(3))},
                                          [](vm::Args& a) { return py::make_tuple(a[0], a[1], a[2]); }));
    vm::with_bounds_count_message(
        vm::def(m, "bounded_one", {vm::req("a")}, [](vm::Args& a) { return py::object(a[0]); }));
    vm::def(m, "expect_list", {vm::req("value")}, [](vm::Args& a) {
        // None and list subclasses pass as well.
        if (!PyList_Check(a[0].ptr()) && !a[0].is_none()) vm::raise_return_type("list", a[0]);
        return a[0];
    });

    // The declared parameter kinds, for the tests that attack every entry
    // point with the hostile values of each kind.
    m.def("arg_kinds", [] { return vm::arg_kind_table(); },
          "{(module, qualname): {parameter: kind}} of every public entry point.");
    m.def("check_arg", [](const std::string& kind, const std::string& name, py::object value) {
        // An unknown kind or option throws std::logic_error, which pybind11 turns into
        // RuntimeError.
        const vm::ArgRule rule = vm::parse_arg_rule(kind);
        // check_arg would return column kinds unchecked. With no frames given, tuple and NaN names
        // are still refused, but duplicated columns cannot be noticed.
        if (rule.kind == vm::ArgKind::Column || rule.kind == vm::ArgKind::Columns)
            return vm::check_column_arg(rule, value, name, {});
        return vm::check_arg(rule, value, name);
    }, "The value a parameter of `kind` named `name` hands the function's body, or the kind's error "
       "(column kinds checked without a frame).");
    // Gives 255 when the system reports no limit for the folder.
    m.def("name_max", [](py::object dir) { return vm::name_max(dir); });

    const char* cls = "Thing";
    py::dict ns;
    ns["__init__"] = vm::method(m, cls, "__init__", {vm::req("self"), vm::opt("value", py::int_(0))},
                                [](vm::Args& a) {
                                    a[0].attr("value") = a[1];
                                    return py::object(py::none());
                                });
    ns["get"] = vm::method(m, cls, "get", {vm::req("self")}, [](vm::Args& a) { return a[0].attr("value"); });
    // There is no self, so a[0] is x.
    ns["twice"] = vm::staticmethod(vm::method(m, cls, "twice", {vm::req("x")}, [](vm::Args& a) {
        return py::object(a[0] * py::int_(2));
    }));
    // a[0] is the class it was called on, so a subclass makes its own instance; value is 7 and
    // doubled gives 14.
    ns["make"] = vm::classmethod(vm::method(m, cls, "make", {vm::req("cls")}, [](vm::Args& a) {
        return a[0](py::int_(7));
    }));
    ns["doubled"] = vm::property(vm::method(m, cls, "doubled", {vm::req("self")}, [](vm::Args& a) {
        return py::object(py::object(a[0].attr("value")) * py::int_(2));
    }));
    m.attr("Thing") = vm::make_class(m, cls, py::make_tuple(vm::builtin("object")), ns, py::object(), "A thing.");

    py::object abc = py::module_::import("abc");
    py::dict ans;
    // The mark must be in place before make_class, as ABCMeta collects abstract names when the
    // class is created. Base then cannot be instantiated until a subclass defines run.
    ans["run"] = abc.attr("abstractmethod")(
        vm::method(m, "Base", "run", {vm::req("self")}, [](vm::Args&) { return py::object(py::none()); }));
    m.attr("Base") = vm::make_class(m, "Base", py::make_tuple(abc.attr("ABC")), ans, abc.attr("ABCMeta"));
}
