"""Rules of the binding layer that every compiled module relies on."""
import copy
import functools
import inspect
import pickle

import pytest

from Velmora import _vmcheck as vc


def test_signature_names_kinds_and_shared_defaults():
    sig = inspect.signature(vc.echo)
    assert str(sig) == "(a, b=[], *args, c=1, **kwargs)"
    default_b = sig.parameters["b"].default
    # The default object is created once and handed to every call.
    assert vc.echo(1)[1] is default_b
    assert vc.echo(2)[1] is default_b
    assert vc.echo(1, 2, 3, 4, c=5, z=6) == (1, 2, (3, 4), 5, {"z": 6})


def test_function_metadata_and_wraps():
    f = vc.echo
    assert (f.__name__, f.__qualname__, f.__module__) == ("echo", "echo", "Velmora._vmcheck")
    assert f.__doc__ == "Return the bound arguments."
    f.tag = "custom"  # attributes can be set, so functools.wraps works
    assert f.tag == "custom"

    @functools.wraps(f)
    def wrapper(*args, **kwargs):
        return f(*args, **kwargs)

    assert wrapper.__name__ == "echo" and wrapper.tag == "custom"
    assert str(inspect.signature(wrapper)) == "(a, b=[], *args, c=1, **kwargs)"


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vc.echo(), "echo() missing 1 required positional argument: 'a'"),
        (lambda: vc.echo(1, a=2), "echo() got multiple values for argument 'a'"),
        (lambda: vc.typed("s"), "typed() missing 3 required positional arguments: 'i', 'x', and 'flag'"),
        (lambda: vc.typed(1, 2, 3, 4, 5, 6), "typed() takes from 4 to 5 positional arguments but 6 were given"),
        (lambda: vc.typed("s", 1, 2.0, True, nope=1), "typed() got an unexpected keyword argument 'nope'"),
    ],
)
def test_argument_binding_errors_match_the_interpreter(call, message):
    with pytest.raises(TypeError) as exc:
        call()
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vc.bounded(1, 2, 3, 4), "bounded() takes at most 3 positional arguments (4 given)"),
        (lambda: vc.bounded(1), "bounded() takes at least 2 positional arguments (1 given)"),
        (lambda: vc.bounded(), "bounded() takes at least 2 positional arguments (0 given)"),
        # a missing required argument counts the ones bound before it
        (lambda: vc.bounded(c=1, a=0), "bounded() takes at least 2 positional arguments (1 given)"),
        (lambda: vc.bounded(b=1), "bounded() takes at least 2 positional arguments (0 given)"),
        (lambda: vc.bounded_one(), "bounded_one() takes exactly 1 positional argument (0 given)"),
        (lambda: vc.bounded_one(1, 2), "bounded_one() takes exactly 1 positional argument (2 given)"),
        (lambda: vc.bounded(1, 2, d=4), "bounded() got an unexpected keyword argument 'd'"),
    ],
)
def test_bounds_form_of_the_count_error(call, message):
    with pytest.raises(TypeError) as exc:
        call()
    assert str(exc.value) == message
    assert vc.bounded(1, b=2) == (1, 2, 3)


def test_interpreter_conversions():
    s, i, x, flag, items = vc.typed("txt", 3.9, 2, [], None)
    assert (s, i, x, flag, items) == ("txt", 3, 2.0, False, None)
    assert type(i) is int and type(x) is float
    assert vc.typed("t", True, 1, "yes")[1:4] == (True, 1.0, True)  # True is an int


class _Str(str):
    pass


@pytest.mark.parametrize(
    "args, message",
    [
        ((_Str("t"), 1, 1.0, 1), "Argument 's' has incorrect type (expected str, got _Str)"),
        ((None, 1, 1.0, 1), "Argument 's' has incorrect type (expected str, got NoneType)"),
        (("t", "1", 1.0, 1), "Argument 'i' has incorrect type (expected int, got str)"),
        (("t", 1, 1.0, 1, (1,)), "Argument 'items' has incorrect type (expected list, got tuple)"),
    ],
)
def test_exact_type_refusals(args, message):
    with pytest.raises(TypeError) as exc:
        vc.typed(*args)
    assert str(exc.value) == message


def test_float_parameter_uses_the_interpreters_error():
    with pytest.raises(TypeError, match="must be real number, not str"):
        vc.typed("t", 1, "x", 1)


def test_return_check_message():
    with pytest.raises(TypeError) as exc:
        vc.expect_list((1,))
    assert str(exc.value) == "Expected list, got tuple"


def test_module_functions_pickle_and_copy_by_reference():
    assert pickle.loads(pickle.dumps(vc.echo)) is vc.echo
    assert copy.copy(vc.echo) is vc.echo and copy.deepcopy(vc.echo) is vc.echo
    assert pickle.loads(pickle.dumps(vc.Thing.get)) is vc.Thing.get


def test_class_is_an_ordinary_python_class():
    T = vc.Thing
    assert type(T) is type and T.__bases__ == (object,)
    assert (T.__module__, T.__qualname__, T.__doc__) == ("Velmora._vmcheck", "Thing", "A thing.")
    t = T(5)
    assert t.__dict__ == {"value": 5}
    assert t.get() == 5 and t.doubled == 10
    assert T.twice(4) == 8 and t.twice(1) == 2
    assert T.make().value == 7
    assert str(inspect.signature(T)) == "(value=0)"
    assert str(inspect.signature(t.get)) == "()"
    assert T.get.__qualname__ == "Thing.get"

    t.extra = [1]
    c = copy.copy(t)
    assert c is not t and c.__dict__ == t.__dict__ and c.extra is t.extra
    r = pickle.loads(pickle.dumps(t))
    assert type(r) is T and r.__dict__ == {"value": 5, "extra": [1]}


def test_abstract_base_class():
    import abc

    assert isinstance(vc.Base, abc.ABCMeta)
    with pytest.raises(TypeError, match="abstract"):
        vc.Base()

    class Impl(vc.Base):
        def run(self):
            return 1

    assert Impl().run() == 1


def test_sibling_calls_see_a_rebinding():
    import pandas as pd

    from Velmora.Core import Cut_Engine as ce

    calls = []
    original = ce.get_bin_range

    def spy(*args, **kwargs):
        calls.append(kwargs)
        return original(*args, **kwargs)

    ce.get_bin_range = spy
    try:
        ce.run_binning(pd.DataFrame({"x": [1.0, 2.0, 3.0]}), "x", nbins=2)
    finally:
        ce.get_bin_range = original
    assert len(calls) == 1 and calls[0]["left_sign"] == "("


def test_pair_unpacking_matches_the_interpreter():
    from Velmora.Core import Cut_Engine as ce

    empty = __import__("pandas").DataFrame({"x": []})
    for names, message in [(("a",), "not enough values to unpack (expected 2, got 1)"),
                           (("a", "b", "c"), "too many values to unpack (expected 2)")]:
        with pytest.raises(ValueError) as exc:
            ce.run_binning(empty, "x", bin_colnames=names)
        assert str(exc.value) == message
    with pytest.raises(TypeError, match="cannot unpack non-iterable int object"):
        ce.run_binning(empty, "x", bin_colnames=3)
