import base64
import binascii
import inspect

import numpy as np
import pandas as pd
import pytest

from Velmora.Core.Cipher_Veil import TextEncryptor

FAILED = "Decrypt Failed! Data Might be Destroyed or Incorrect Key!"


def reference_encrypt(key, text):
    """The encrypted text format written out plainly, byte for byte."""
    data = text.encode("utf-8")
    stream = (key * (len(data) // len(key) + 1)).encode("utf-8")[: len(data)]
    body = bytes(a ^ b for a, b in zip(data, stream))
    return base64.urlsafe_b64encode(len(data).to_bytes(2, "big") + body).decode("ascii")


def test_worked_example():
    # "hi" = 68 69, key "k" = 6b -> 03 02; header 00 02 -> AAIDAg==
    enc = TextEncryptor(key="k")
    assert enc.encrypt("hi") == "AAIDAg=="
    assert enc.decrypt("AAIDAg==") == "hi"
    # URL-safe alphabet: bytes that standard Base64 writes as "+/" come out as "-_"
    token = TextEncryptor(key="\x00").encrypt("\xff\xff")  # UTF-8 c3 bf c3 bf
    assert base64.urlsafe_b64decode(token) == b"\x00\x04\xc3\xbf\xc3\xbf"
    assert TextEncryptor(key="A").encrypt("~~~") == "AAM_Pz8="


@pytest.mark.parametrize("key", ["k", "s3cr3t-key", "密钥", "🔑x", "a" * 40])
@pytest.mark.parametrize("text", ["", "a", "hello world", "张三 李四", "é🙂-_/+=", "x" * 1000])
def test_round_trip_matches_reference(key, text):
    enc = TextEncryptor(key=key)
    token = enc.encrypt(text)
    assert token == reference_encrypt(key, text)
    assert token.isascii() and len(token) == 4 * ((len(text.encode()) + 2 + 2) // 3)
    assert enc.decrypt(token) == text
    assert enc.encrypt(text) == token  # deterministic


def test_empty_and_header_counts_bytes():
    enc = TextEncryptor(key="anything")
    assert enc.encrypt("") == "AAA="
    assert enc.decrypt("AAA=") == "" and enc.decrypt("") == ""
    raw = base64.urlsafe_b64decode(enc.encrypt("中文"))
    assert int.from_bytes(raw[:2], "big") == 6


def test_long_key_uses_its_first_bytes_only():
    # a key longer than the text acts with its first n UTF-8 bytes, even mid-character
    assert TextEncryptor(key="é").encrypt("a") == reference_encrypt("é", "a")
    assert TextEncryptor(key="abcdef").encrypt("xy") == TextEncryptor(key="ab").encrypt("xy")


def test_length_limit():
    enc = TextEncryptor(key="k")
    assert enc.decrypt(enc.encrypt("é" * 32767 + "a")) == "é" * 32767 + "a"  # 65535 bytes
    with pytest.raises(OverflowError):
        enc.encrypt("a" * 65536)


@pytest.mark.parametrize(
    "key, text, exc",
    [
        (None, "abc", TypeError),
        (None, "", TypeError),
        ("k", None, TypeError),
        ("k", b"abc", TypeError),
        ("k", "\udc80", UnicodeEncodeError),
        ("\udc80", "abc", UnicodeEncodeError),
    ],
)
def test_encrypt_errors(key, text, exc):
    with pytest.raises(exc):
        TextEncryptor(key=key).encrypt(text)


@pytest.mark.parametrize("text", ["abc", ""])
def test_empty_key_is_refused_by_name(text):
    with pytest.raises(ValueError, match="^key must be a non-empty string, got ''$"):
        TextEncryptor(key="")
    # A key emptied after construction is refused at the call that reads it.
    enc = TextEncryptor(key="k")
    enc.key = ""
    with pytest.raises(ValueError, match="^key must be a non-empty string"):
        enc.encrypt(text)
    with pytest.raises(ValueError, match="Decrypt Failed"):
        enc.decrypt("AAA=")


def test_no_built_in_key():
    assert inspect.signature(TextEncryptor).parameters["key"].default is None
    with pytest.raises(TypeError):
        TextEncryptor().encrypt("abc")


def _tampered(token, delta):
    raw = base64.urlsafe_b64decode(token)
    body = raw[:-1] if delta < 0 else raw + b"z"
    return base64.urlsafe_b64encode(body).decode()


@pytest.mark.parametrize(
    "make_bad, context_type",
    [
        (lambda t: "A", binascii.Error),                      # one data character too many
        (lambda t: t.rstrip("=")[:-1], binascii.Error),       # broken padding
        (lambda t: _tampered(t, -1), ValueError),             # shortened: length check
        (lambda t: _tampered(t, +1), ValueError),             # lengthened: length check
        (lambda t: 12345, AttributeError),                    # not a string
    ],
)
def test_decrypt_failures_are_one_error_with_context(make_bad, context_type):
    enc = TextEncryptor(key="k")
    with pytest.raises(ValueError) as ei:
        enc.decrypt(make_bad(enc.encrypt("hello")))
    assert str(ei.value) == FAILED
    assert isinstance(ei.value.__context__, context_type)
    assert ei.value.__cause__ is None
    if context_type is ValueError:
        assert str(ei.value.__context__) == "Text Length Does Not Match!"


@pytest.mark.parametrize("key", [None, ""])
def test_decrypt_without_usable_key(key):
    enc = TextEncryptor(key="k")
    enc.key = key  # an empty key is refused by the constructor, not by assignment
    with pytest.raises(ValueError, match="Decrypt Failed"):
        enc.decrypt("AAIDAg==")


def test_wrong_key_fails_or_differs():
    token = TextEncryptor(key="right").encrypt("中文 text")
    try:
        assert TextEncryptor(key="wrong").decrypt(token) != "中文 text"
    except ValueError as e:
        assert str(e) == FAILED and isinstance(e.__context__, UnicodeDecodeError)


def test_lenient_base64_skips_foreign_characters():
    enc = TextEncryptor(key="k")
    assert enc.decrypt("AA*IDA\ng==") == "hi"
    assert enc.decrypt("AAIDAg==ignored") == "hi"  # a complete pad sequence ends the input


@pytest.mark.parametrize("exc", [KeyboardInterrupt, SystemExit, MemoryError])
def test_non_data_errors_pass_through_decrypt(exc):
    class Key:
        def __len__(self):
            raise exc()

    enc = TextEncryptor(key="k")
    enc.key = Key()   # a key set on the object is read at each call
    with pytest.raises(exc):
        enc.decrypt("AAIDAg==")


@pytest.fixture
def frame():
    return pd.DataFrame(
        {
            "name": ["张三", "O'Brien", None, ""],
            "amount": [1.5, np.nan, 3.0, -2.0],
            "n": [1, 2, 3, 4],
            "x_encrypted_total": ["a", "b", "c", "d"],
        },
        index=[10, 7, 42, 3],
    )


def test_frame_round_trip(frame):
    before = frame.copy()
    enc = TextEncryptor(key="密钥-k")
    masked = enc.encrypt_dataframe(frame)
    pd.testing.assert_frame_equal(frame, before)  # caller's frame untouched
    assert list(masked.columns) == [c + "_encrypted" for c in frame.columns]
    assert list(masked.index) == [10, 7, 42, 3]
    # Every cell as text, a missing one included (pandas 3's astype(str) keeps
    # it missing; the text is then the cell's own, as pandas 2 writes it).
    text = frame.astype(object).map(str).astype(frame.astype(str).dtypes)
    expected = text.map(lambda v: reference_encrypt("密钥-k", v))
    expected.columns = masked.columns
    pd.testing.assert_frame_equal(masked, expected)

    back = enc.decrypt_dataframe(masked)
    # only the trailing suffix goes: x_encrypted_total keeps its full name
    assert list(back.columns) == list(frame.columns)
    pd.testing.assert_frame_equal(back, text)
    # None on pandas 2; pandas 3 holds the missing text as NaN
    assert back.loc[7, "amount"] == "nan" and back.loc[42, "name"] == str(frame.loc[42, "name"])


def test_frame_missing_cells_of_other_dtypes_encrypt_as_their_text():
    frame = pd.DataFrame({"t": pd.to_datetime(["2020-01-02", None]), "i": pd.array([1, None], dtype="Int64"),
                          "s": pd.array(["a", None], dtype="string"), "c": pd.Categorical(["x", None])})
    enc = TextEncryptor(key="k")
    back = enc.decrypt_dataframe(enc.encrypt_dataframe(frame))
    assert back.to_numpy().tolist() == [["2020-01-02", "1", "a", "x"], ["NaT", "<NA>", "<NA>", "nan"]]


def test_frame_suffix_handling():
    enc = TextEncryptor(key="k", suffix="_enc")
    plain = pd.DataFrame({"a": [enc.encrypt("1")], "b_enc": [enc.encrypt("2")], "c_enc_enc": [enc.encrypt("3")]})
    back = enc.decrypt_dataframe(plain)
    assert list(back.columns) == ["a", "b", "c_enc"]
    assert back.iloc[0].tolist() == ["1", "2", "3"]


def test_frame_edge_shapes():
    enc = TextEncryptor(key="k")
    empty = pd.DataFrame(index=[1, 2])
    out = enc.encrypt_dataframe(empty)
    assert out is not empty and out.shape == (2, 0)
    # no rows: no cell is encrypted, the columns are still renamed
    no_rows = pd.DataFrame({"a": pd.Series([], dtype=object)})
    assert list(enc.encrypt_dataframe(no_rows).columns) == ["a_encrypted"]
    with pytest.raises(TypeError, match="data must be a pandas DataFrame, got Series"):
        enc.encrypt_dataframe(pd.Series(["a"]))


def test_frame_uses_overridden_methods():
    class Tagged(TextEncryptor):
        def encrypt(self, text):
            return "<" + text + ">"

        def decrypt(self, text):
            return text.strip("<>")

    t = Tagged(key="k")
    masked = t.encrypt_dataframe(pd.DataFrame({"a": [1, 2]}))
    assert masked["a_encrypted"].tolist() == ["<1>", "<2>"]
    assert t.decrypt_dataframe(masked)["a"].tolist() == ["1", "2"]

    inst = TextEncryptor(key="k")
    inst.encrypt = lambda text: "!"
    assert inst.encrypt_dataframe(pd.DataFrame({"a": ["x"]}))["a_encrypted"].tolist() == ["!"]


def test_frame_errors_leave_input_alone():
    enc = TextEncryptor(key="k")
    masked = enc.encrypt_dataframe(pd.DataFrame({"a": ["x", "y"]}))
    masked.iloc[1, 0] = "A"
    snapshot = masked.copy()
    with pytest.raises(ValueError, match="Decrypt Failed"):
        enc.decrypt_dataframe(masked)
    pd.testing.assert_frame_equal(masked, snapshot)
    with pytest.raises(TypeError):
        enc.encrypt_dataframe(pd.DataFrame({0: ["x"]}))  # label is not a string
    with pytest.raises(OverflowError):
        enc.encrypt_dataframe(pd.DataFrame({"a": ["ok", "z" * 70000]}))
    with pytest.raises(TypeError):
        TextEncryptor().encrypt_dataframe(pd.DataFrame({"a": ["x"]}))


def test_key_is_not_exposed_and_docs_say_obfuscation():
    enc = TextEncryptor(key="hunter2-secret")
    assert "hunter2" not in repr(enc) and "hunter2" not in str(enc)
    assert "obfuscation, not encryption" in TextEncryptor.__doc__
    assert enc.key == "hunter2-secret" and enc.suffix == "_encrypted"
    assert str(inspect.signature(TextEncryptor)) == "(key=None, suffix='_encrypted')"
