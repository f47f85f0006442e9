/*
 * Computes exact grouped summary statistics: counts, extremes, sums and sums of squares,
 * percentiles, boolean tallies and counts of distinct values. Numbers are added into wide
 * fixed-point accumulators, turned into Python ints per (group, variable) cell and rounded to
 * doubles only when the mean and standard deviation are asked for, so splitting the rows into
 * parts does not change those results. For a data frame, rows are first numbered by group; a part
 * function then returns a tuple of keys, rows per group and cells. Merge functions join two such
 * tuples by key, and for booleans and distinct values the first argument must hold the earlier
 * rows. Cells lie group by group, with the variables side by side within a group.
 */
#include "common/moment_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/bin_stats.hpp"
#include "common/boundary.hpp"
#include "common/kernels.hpp"

namespace vm {

namespace {

// Must run before counted() for the same value: n == 0 is what marks the first value, whose number
// sets both ends whatever they held before.
inline void extremes(MomentAcc& m, double v) {
    // The two zeros compare equal, so without this the sign of a zero minimum or maximum would
    // depend on which zero came first.
    v += 0.0;  // -0.0 counts as 0.0
    if (m.n == 0) {
        m.min = m.max = v;
    } else {
        if (v < m.min) m.min = v;
        if (v > m.max) m.max = v;
    }
}

// Counts a value once its digits are in. Carries are left to pile up in the 64-bit digits and are
// spread only now and then: a 32-bit piece added 2^30 times stays below 2^62, so a digit has room
// until the normalising here.
inline void counted(MomentAcc& m) {
    ++m.n;
    if (++m.since_carry == (1u << 30)) {
        fixed_normalise(m.sum, MomentAcc::kSumDigits);
        fixed_normalise(m.squares, MomentAcc::kSquareDigits);
        m.since_carry = 0;
    }
}

// Splits the double into sign, exponent and mantissa and adds it, and its square, as whole numbers
// without rounding. For 1.5, field is 1023, mant is 3 * 2^51 and e is 1022, so the sum gains 3 *
// 2^1073 = 1.5 * 2^1074. A NaN is left out of everything, the count included.
inline void add_double(MomentAcc& m, double v) {
    if (std::isnan(v)) return;
    extremes(m, v);
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    const int sign = (bits >> 63) ? -1 : 1;
    const int field = static_cast<int>((bits >> 52) & 0x7ff);
    // An infinity has no digits to add, so it is kept as a flag. It still counts in n and in the
    // extremes, and the sums hold the finite values alone.
    if (field == 0x7ff) {   // infinite (NaN is gone)
        if (sign > 0) m.pos_inf = true;
        else m.neg_inf = true;
        counted(m);
        return;
    }
    uint64_t mant = bits & ((uint64_t(1) << 52) - 1);
    // Normal numbers have an implied leading 1 bit that is not stored. Subnormals (field 0) have
    // none and share the exponent of field 1, hence the max in the formula below.
    if (field) mant |= uint64_t(1) << 52;
    // |v| = mant * 2^(e - 1074) with e = max(field, 1) - 1: v * 2^1074 is
    // mant << e, v^2 * 2^2148 is mant^2 << 2e.
    const int e = (field ? field : 1) - 1;
    // A zero adds nothing to the sums but is still counted below.
    if (mant) {
        fixed_add(m.sum, sign, mant, e);
        // mant is below 2^53, so its square is below 2^106 and fits the 128-bit type; the cast has
        // to come before the product, or it would wrap at 64 bits.
        fixed_add(m.squares, 1, static_cast<u128>(mant) * mant, 2 * e);
    }
    counted(m);
}

// An integer: |x| * 2^1074 and x^2 * 2^2148.
inline void add_integer(MomentAcc& m, int sign, uint64_t mag, double as_double) {
    // The extremes are doubles, so an integer beyond 2^53 is rounded here (9007199254740993 is
    // kept as 9007199254740992), while the sums below take its exact magnitude.
    extremes(m, as_double);
    if (mag) {
        fixed_add(m.sum, sign, mag, 1074);
        // The largest magnitude, 2^64 - 1, has a square below 2^128, so the product cannot
        // overflow.
        fixed_add(m.squares, 1, static_cast<u128>(mag) * mag, 2148);
    }
    counted(m);
}

// The digits as a Python int.
py::object digits_int(int64_t* d, int nd) {
    // Works in place on the caller's digits. The byte loop below takes just the low 32 bits of
    // each digit, so pending carries must be spread first or they would be lost.
    fixed_normalise(d, nd);
    // Two's complement bytes, little-endian; the last digit carries the sign.
    std::string bytes(static_cast<size_t>(nd) * 4 + 4, '\0');
    for (int k = 0; k < nd; ++k) {
        const uint64_t v = static_cast<uint64_t>(d[k]);
        for (int b = 0; b < 4; ++b) bytes[static_cast<size_t>(k) * 4 + b] = static_cast<char>((v >> (8 * b)) & 0xff);
    }
    // The upper half of the last digit goes out as four more bytes, so that digit is written with
    // its full 64 bits and its sign.
    const int64_t top = d[nd - 1] >> 32;   // sign extension of the last digit
    for (int b = 0; b < 4; ++b) bytes[static_cast<size_t>(nd) * 4 + b] = static_cast<char>((static_cast<uint64_t>(top) >> (8 * b)) & 0xff);
    // Leading bytes that only extend the sign carry nothing.
    size_t len = bytes.size();
    // A top byte may go only while the byte below it shows the same sign bit. For 255 the bytes
    // end in ff 00: the 00 stays, since ff alone would read as -1. One byte is kept in any case,
    // so zero works too.
    const char ext = top < 0 ? static_cast<char>(0xff) : '\0';
    while (len > 1 && bytes[len - 1] == ext && ((bytes[len - 2] & 0x80) != 0) == (top < 0)) --len;
    // The two trailing ones say little-endian and signed, matching the bytes built above.
    PyObject* r = _PyLong_FromByteArray(reinterpret_cast<const unsigned char*>(bytes.data()), len, 1, 1);
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

// The correctly rounded double of the integer quotient num / den (den > 0);
// +-inf beyond the double range.
double int_quotient(const py::object& num, const py::object& den) {
    // Python's division of two ints rounds once from the exact quotient, even where the operands
    // themselves are far beyond the double range. Converting each to a double first would overflow
    // or round twice.
    PyObject* r = PyNumber_TrueDivide(num.ptr(), den.ptr());
    if (!r) {
        // Raised when the quotient is too large for a double. The error must be cleared before the
        // comparison below calls into Python again; as den is positive, the sign of num is the
        // sign of the infinity.
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            const int neg = PyObject_RichCompareBool(num.ptr(), py::int_(0).ptr(), Py_LT);
            if (neg < 0) throw py::error_already_set();
            return neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        }
        throw py::error_already_set();
    }
    const double v = PyFloat_AsDouble(r);
    Py_DECREF(r);
    return v;
}

// For a positive integer this is floor(log2 v) + 1, so the difference of two bit lengths gives the
// log2 of their quotient to within one.
long long bit_length(const py::object& v) { return v.attr("bit_length")().cast<long long>(); }

// The correctly rounded sqrt(num / den) for integers num >= 0, den > 0.
double sqrt_quotient(const py::object& num, const py::object& den) {
    // Equal values give a spread of exactly 0; returning early also keeps the scaling below to
    // positive numbers.
    if (num.equal(py::int_(0))) return 0.0;
    // sqrt(num * 4^s / den) >= 2^56, so the rounding of the double sits on
    // whole units of the integer square root below it.
    const long long gap = bit_length(num) - bit_length(den);
    // Scaling by 4^s scales the root by 2^s, which the last steps divide out. For num = den = 1
    // the gap is 0 and s is 59: the scaled quotient is 2^118, its root 2^59, and 2^59 / 2^59 gives
    // 1.
    long long s = (116 - gap) / 2 + 1;
    py::object n2 = num, d2 = den;
    // A shift count must not be negative, so for a very large quotient the denominator is scaled
    // up instead, which keeps both sides whole.
    if (s >= 0) n2 = num << py::int_(2 * s);
    else d2 = den << py::int_(-2 * s);
    py::tuple qr = py::reinterpret_steal<py::tuple>(PyNumber_Divmod(n2.ptr(), d2.ptr()));
    if (!qr) throw py::error_already_set();
    py::object x = qr[0];
    py::object r = py::module_::import("math").attr("isqrt")(x);
    py::object rem = qr[1];
    // Two things can be cut off, the remainder of the division and the fraction of the integer
    // root. The root is exact only when neither was.
    const bool exact = rem.equal(py::int_(0)) && py::object(r * r).equal(x);
    // Not exact: the root lies strictly between r and r + 1, which rounds as
    // r + 1/2 does.
    py::object top = exact ? r : (r * py::int_(2) + py::int_(1));
    // An inexact root was doubled to make room for the half unit, so one more power of two has to
    // be divided out. For num 2, den 1: s is 58, top is 2r + 1 and the shift is 59.
    const long long shift = s + (exact ? 0 : 1);
    if (shift >= 0) return int_quotient(top, py::int_(1) << py::int_(shift));
    return int_quotient(top << py::int_(-shift), py::int_(1));
}

// Adds Python ints, which have no upper limit, so merged sums stay exact however many parts are
// joined.
py::object int_add(const py::object& a, const py::object& b) {
    PyObject* r = PyNumber_Add(a.ptr(), b.ptr());
    if (!r) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(r);
}

}  // namespace

// Folds another cell of the same group and variable into this one. The integer sums are exact, so
// the order in which parts are merged does not change the result.
void MomentCell::merge(const MomentCell& o) {
    // The extremes of a cell without values mean nothing and must not be compared. This test of n
    // has to come before the counts are added below.
    if (o.n > 0) {
        if (n == 0) {
            min = o.min;
            max = o.max;
        } else {
            if (o.min < min) min = o.min;
            if (o.max > max) max = o.max;
        }
    }
    n += o.n;
    pos_inf = pos_inf || o.pos_inf;
    neg_inf = neg_inf || o.neg_inf;
    sum = int_add(sum, o.sum);
    squares = int_add(squares, o.squares);
}

// Adds to whatever `out` already holds, so the caller resets the accumulators first. A code that
// is negative or not below ngroups marks a row of no group. No Python object is touched, which
// lets callers run it with the GIL released.
void moments_add(const double* x, const int64_t* codes, size_t n, size_t ngroups, MomentAcc* out) {
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
        if (g < 0 || static_cast<size_t>(g) >= ngroups) continue;
        add_double(out[g], x[i]);
    }
}

void moments_add(const int64_t* x, const int64_t* codes, size_t n, size_t ngroups, MomentAcc* out) {
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
        if (g < 0 || static_cast<size_t>(g) >= ngroups) continue;
        const int64_t v = x[i];
        // The negation is done in unsigned arithmetic: the smallest int64 has no positive
        // counterpart in its own type, and this gives its magnitude 2^63 without signed overflow.
        const uint64_t mag = v < 0 ? uint64_t(0) - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        add_integer(out[g], v < 0 ? -1 : 1, mag, static_cast<double>(v));
    }
}

// Takes unsigned values in their own type, so those from 2^63 up are neither wrapped to negatives
// nor rounded in the sums.
void moments_add(const uint64_t* x, const int64_t* codes, size_t n, size_t ngroups, MomentAcc* out) {
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
        if (g < 0 || static_cast<size_t>(g) >= ngroups) continue;
        add_integer(out[g], 1, x[i], static_cast<double>(x[i]));
    }
}

// Needs the GIL, as it builds Python ints, and changes `acc`, whose digits are normalised on the
// way.
MomentCell moment_cell(MomentAcc& acc) {
    MomentCell c;
    c.n = acc.n;
    c.min = acc.min;
    c.max = acc.max;
    c.pos_inf = acc.pos_inf;
    c.neg_inf = acc.neg_inf;
    c.sum = digits_int(acc.sum, MomentAcc::kSumDigits);
    c.squares = digits_int(acc.squares, MomentAcc::kSquareDigits);
    return c;
}

// Packs k cells into flat arrays: counts of length k, then min and max, the two infinity flags,
// and sum and sum of squares as pairs of length 2k. moments_from_py reads the same order, so the
// two must change together.
py::tuple moments_to_py(const std::vector<MomentCell>& m) {
    const py::ssize_t k = static_cast<py::ssize_t>(m.size());
    py::array_t<int64_t> n(k);
    py::array_t<double> ext(2 * k);
    py::array_t<uint8_t> inf(2 * k);
    py::list sums;
    for (py::ssize_t i = 0; i < k; ++i) {
        const MomentCell& c = m[static_cast<size_t>(i)];
        n.mutable_data()[i] = c.n;
        ext.mutable_data()[2 * i] = c.min;
        ext.mutable_data()[2 * i + 1] = c.max;
        inf.mutable_data()[2 * i] = c.pos_inf;
        inf.mutable_data()[2 * i + 1] = c.neg_inf;
        sums.append(c.sum);
        sums.append(c.squares);
    }
    return py::make_tuple(n, ext, inf, sums);
}

// Rebuilds the cells from the tuple of moments_to_py. The counts array sets the number of cells,
// and the other parts must have exactly two entries for each.
std::vector<MomentCell> moments_from_py(py::handle t) {
    py::tuple tup = py::reinterpret_borrow<py::tuple>(t);
    const char* what = "moments";
    auto n = c_view_of<int64_t>(tup[0], "counts", what);
    const py::ssize_t k = n.shape(0);
    auto ext = c_view_of<double>(tup[1], "extremes", what, 2 * k);
    auto inf = c_view_of<uint8_t>(tup[2], "infinities", what, 2 * k);
    py::list sums = tup[3];
    if (static_cast<py::ssize_t>(sums.size()) != 2 * k) throw py::value_error("moments: parts of different sizes");
    std::vector<MomentCell> out(static_cast<size_t>(k));
    for (py::ssize_t i = 0; i < k; ++i) {
        MomentCell& c = out[static_cast<size_t>(i)];
        c.n = n.data()[i];
        c.min = ext.data()[2 * i];
        c.max = ext.data()[2 * i + 1];
        c.pos_inf = inf.data()[2 * i];
        c.neg_inf = inf.data()[2 * i + 1];
        c.sum = sums[static_cast<size_t>(2 * i)];
        c.squares = sums[static_cast<size_t>(2 * i + 1)];
        // Exact ints are required because the later arithmetic relies on unlimited precision; a
        // bool, a float or a NumPy integer is refused.
        if (!PyLong_CheckExact(c.sum.ptr()) || !PyLong_CheckExact(c.squares.ptr()))
            throw py::type_error("moments: the sums must be ints");
    }
    return out;
}

// Turns the exact sums into a mean and a sample standard deviation (divisor n - 1), each rounded
// at the end. Both start as NaN and stay so where undefined: no values, or infinities of both
// signs.
MomentStats moment_stats(const MomentCell& m) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    MomentStats r{nan, nan};
    if (m.n == 0) return r;
    if (m.pos_inf && m.neg_inf) return r;
    if (m.pos_inf || m.neg_inf) {
        // An infinite value: an infinite mean, no spread.
        r.mean = m.pos_inf ? inf : -inf;
        return r;
    }
    py::int_ n(m.n);
    // The sum is stored times 2^1074, so the divisor carries the same factor.
    r.mean = int_quotient(m.sum, n << py::int_(1074));
    // One value has a mean but no spread, and n - 1 would make the denominator zero.
    if (m.n < 2) return r;
    // var = (n Q - S^2) / (n (n - 1)), Q and S at the scales above.
    py::object num = n * m.squares - m.sum * m.sum;
    // S^2 and Q share the scale 2^2148, so it sits in the denominator once. For the values 1, 2,
    // 3: n = 3, Q = 14, S = 6, the numerator is 42 - 36 = 6 and n(n - 1) = 6, so the variance is
    // 1.
    py::object den = (n * (n - py::int_(1))) << py::int_(2148);
    r.std = sqrt_quotient(num, den);
    return r;
}

// Gathers each group's values into one stretch of a shared buffer by counting first and placing
// second, then sorts each stretch. `out` must have room for ngroups rows of pcts.size() numbers.
void group_percentiles(const double* x, const int64_t* codes, size_t n, size_t ngroups,
                       const std::vector<double>& pcts, double* out) {
    const size_t P = pcts.size();
    std::vector<size_t> start(ngroups + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
        if (g < 0 || static_cast<size_t>(g) >= ngroups || std::isnan(x[i])) continue;
        // Counts are stored one place to the right, so the running sum turns them into start
        // offsets. Group sizes 2, 0, 3 give the offsets 0, 2, 2, 5, and group g occupies start[g]
        // up to start[g + 1].
        ++start[static_cast<size_t>(g) + 1];
    }
    for (size_t g = 0; g < ngroups; ++g) start[g + 1] += start[g];
    std::vector<double> v(start[ngroups]);
    // Separate write positions, because `start` is still needed afterwards to find each group's
    // bounds.
    std::vector<size_t> at(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
        // Must skip exactly the rows the counting loop skipped, or values would spill into the
        // next group's stretch. Leaving NaN out also keeps the sort valid, as NaN has no order.
        if (g < 0 || static_cast<size_t>(g) >= ngroups || std::isnan(x[i])) continue;
        v[at[static_cast<size_t>(g)]++] = x[i] + 0.0;  // -0.0 counts as 0.0
    }
    for (size_t g = 0; g < ngroups; ++g) {
        double* o = out + g * P;
        const size_t b = start[g], e = start[g + 1];
        if (b == e) {
            std::fill(o, o + P, std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        std::sort(v.begin() + static_cast<std::ptrdiff_t>(b), v.begin() + static_cast<std::ptrdiff_t>(e));
        const double* sorted = v.data() + b;
        std::vector<double> r = percentile_with(e - b, pcts, [&](size_t k) { return sorted[k]; });
        std::copy(r.begin(), r.end(), o);
    }
}

}  // namespace vm

namespace vm::moment_parts {

// Replaces a key column holding text that UTF-8 cannot encode (a lone surrogate) with its encoded
// bytes, and passes the other columns by name. The flags in `bytes` run parallel to the columns
// and tell text_keys and text_index what to turn back.
GroupBy text_safe_by(const py::object& frame, const py::list& by) {
    GroupBy g;
    for (py::handle name : by) {
        py::object s = frame[name];
        bool unencodable = false;
        py::object dt = s.attr("dtype");
        // The check for strings makes sure that the UTF-8 call below is given str objects, so a
        // failure there concerns the text and not the type.
        if (py::isinstance(dt, vm::np().attr("dtype")) && py::str(dt.attr("kind")).equal(py::str("O")) &&
            vm::pd().attr("api").attr("types").attr("infer_dtype")(s, py::arg("skipna") = false).equal(py::str("string"))) {
            for (py::handle v : s.attr("to_numpy")()) {
                if (PyUnicode_AsUTF8AndSize(v.ptr(), nullptr) == nullptr) {
                    // The failed call leaves a Python error set, which must be cleared before
                    // further calls. One bad value decides for the whole column.
                    PyErr_Clear();
                    unencodable = true;
                    break;
                }
            }
        }
        g.bytes.push_back(unencodable);
        // The bytes sort in the order of the code points, so grouping with sort gives the order
        // the text would have.
        if (unencodable) g.by.append(s.attr("str").attr("encode")("utf-8", "surrogatepass"));
        else g.by.append(name);
    }
    return g;
}

namespace {

py::object as_text(py::handle b) {
    return b.attr("decode")("utf-8", "surrogatepass");
}

}  // namespace

py::object text_keys(py::handle key, const GroupBy& g) {
    py::tuple k = py::reinterpret_borrow<py::tuple>(key);
    // With no encoded column the key goes back as it came.
    if (std::find(g.bytes.begin(), g.bytes.end(), true) == g.bytes.end()) return k;
    py::list out;
    for (size_t l = 0; l < g.bytes.size(); ++l) out.append(g.bytes[l] ? as_text(k[l]) : py::object(k[l]));
    return py::tuple(out);
}

namespace {

// A level of bytes read back as its text, held as objects: pandas 3 stores
// decoded text as `str`, whose pyarrow storage takes no lone surrogate.
py::object text_level(const py::object& level) {
    py::list out;
    for (py::handle b : level) out.append(as_text(b));
    return vm::pd().attr("Index")(out, py::arg("dtype") = "object", py::arg("name") = level.attr("name"));
}

}  // namespace

// Restores the text in an index made from the encoded columns, for one level or several.
py::object text_index(py::object index, const GroupBy& g) {
    const bool multi = index.attr("nlevels").cast<int>() > 1;
    for (size_t l = 0; l < g.bytes.size(); ++l) {
        if (!g.bytes[l]) continue;
        if (!multi) return text_level(index);
        // Just the distinct values of the level are replaced; the codes that point to them stay
        // valid because text_level keeps their order and number.
        py::object level = index.attr("levels")[py::int_(l)];
        index = index.attr("set_levels")(text_level(level), py::arg("level") = py::int_(l));
    }
    return index;
}

// Numbers the rows by group so that codes[i] is the position in `keys` of row i's key, or -1 for a
// row of no group. Keys are tuples, even for a single column, so merges can look them up in one
// way.
GroupCodes group_codes(const py::object& frame, const py::list& by) {
    GroupCodes g;
    const py::ssize_t n = py::len(frame);
    // Without key columns the rows form one group with the empty tuple as its key; an empty frame
    // has no group at all.
    if (by.empty()) {
        g.codes = py::array_t<int64_t>(n);
        std::fill(g.codes.mutable_data(), g.codes.mutable_data() + n, 0);
        if (n > 0) g.keys.append(py::tuple());
        return g;
    }
    py::dict kw;
    kw["sort"] = true;
    // Rows with a missing key get no group number and turn into -1 below, which the counting loops
    // skip.
    kw["dropna"] = true;
    kw["observed"] = true;
    GroupBy safe = text_safe_by(frame, by);
    py::object gb = frame.attr("groupby")(safe.by, **kw);
    py::object numbers = gb.attr("ngroup")().attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = -1.0);
    auto nv = c_view_of<double>(numbers, "group numbers", "proc_means", n);
    g.codes = py::array_t<int64_t>(n);
    for (py::ssize_t i = 0; i < n; ++i) g.codes.mutable_data()[i] = static_cast<int64_t>(nv.data()[i]);
    // Both calls use the same sorted grouping, so the k-th entry of this index is the key of group
    // number k.
    py::object index = gb.attr("size")().attr("index");
    const bool multi = index.attr("nlevels").cast<int>() > 1;
    for (py::handle k : index.attr("tolist")()) {
        if (multi) g.keys.append(text_keys(py::tuple(py::reinterpret_borrow<py::object>(k)), safe));
        else g.keys.append(text_keys(py::make_tuple(k), safe));
    }
    return g;
}

namespace {

// The rows of each group (codes outside the groups: rows of no group).
py::array_t<int64_t> rows_per_group(const GroupCodes& g) {
    // Counts rows whether or not their variables are missing, so a group's rows can exceed the n
    // of its cells.
    const size_t G = g.keys.size(), n = static_cast<size_t>(g.codes.shape(0));
    py::array_t<int64_t> rows(static_cast<py::ssize_t>(G));
    std::fill(rows.mutable_data(), rows.mutable_data() + G, 0);
    const int64_t* codes = g.codes.data();
    for (size_t i = 0; i < n; ++i)
        if (codes[i] >= 0 && static_cast<size_t>(codes[i]) < G) ++rows.mutable_data()[codes[i]];
    return rows;
}

}  // namespace

// Reads one variable at a time into an accumulator per group, then stores the results at
// cells[group * V + variable]. The kind of `dtype` picks the loop: signed and unsigned integers
// are summed as integers, other kinds as float64.
py::tuple means_of(const py::object& frame, const py::list& vars, const py::object& dtype, const GroupCodes& g) {
    const size_t G = g.keys.size(), V = vars.size();
    const size_t n = static_cast<size_t>(g.codes.shape(0));
    const char kind = py::cast<std::string>(dtype.attr("kind"))[0];
    std::vector<MomentCell> cells(G * V);
    py::array_t<int64_t> rows = rows_per_group(g);
    const int64_t* codes = g.codes.data();
    std::vector<MomentAcc> one(G);
    std::vector<int64_t> masked;
    for (size_t v = 0; v < V; ++v) {
        py::object s = frame[vars[v]];
        py::object have = s.attr("dtype");
        // A nullable column: its missing rows belong to no group of this
        // variable, the others are read as `dtype` (the missing ones as 0).
        const int64_t* vcodes = codes;
        py::object values;
        if (!py::isinstance(have, vm::np().attr("dtype"))) {
            auto na = c_view_of<bool>(s.attr("isna")().attr("to_numpy")(py::arg("dtype") = "bool"), "missing",
                                      "proc_means", static_cast<py::ssize_t>(n));
            // Taking missing rows out through a copy of the codes leaves nullable integers as
            // integers; marking them with NaN would force a conversion to float and round large
            // values.
            masked.assign(codes, codes + n);
            for (size_t i = 0; i < n; ++i)
                if (na.data()[i]) masked[i] = -1;
            vcodes = masked.data();
            values = s.attr("to_numpy")(py::arg("dtype") = dtype, py::arg("na_value") = py::int_(0));
        } else {
            if (!have.equal(dtype)) s = s.attr("astype")(dtype);
            values = s.attr("to_numpy")();
        }
        // The accumulators are reused, so they must be emptied before each variable or the
        // previous one would leak into it.
        for (auto& c : one) c = MomentAcc();
        if (kind == 'i') {
            auto x = c_view_of<int64_t>(values, "values", "proc_means", static_cast<py::ssize_t>(n));
            // Declared after the view `x`, so it is destroyed first: the GIL is held again before
            // the view gives up its Python reference.
            py::gil_scoped_release nogil;
            moments_add(x.data(), vcodes, n, G, one.data());
        } else if (kind == 'u') {
            auto x = c_view_of<uint64_t>(values, "values", "proc_means", static_cast<py::ssize_t>(n));
            py::gil_scoped_release nogil;
            moments_add(x.data(), vcodes, n, G, one.data());
        } else {
            auto x = c_view_of<double>(values.attr("astype")("float64", py::arg("copy") = false), "values",
                                       "proc_means", static_cast<py::ssize_t>(n));
            py::gil_scoped_release nogil;
            moments_add(x.data(), vcodes, n, G, one.data());
        }
        // Runs after the block above has ended and taken the GIL back, as moment_cell creates
        // Python ints.
        for (size_t k = 0; k < G; ++k) cells[k * V + v] = moment_cell(one[k]);
    }
    return py::make_tuple(g.keys, rows, moments_to_py(cells));
}

// Keeps three numbers per (group, variable): the count of True, the count of False, and the first
// value met, coded 1 for True, 2 for False and 0 for none yet. The rows False, True, True give 2,
// 1, 2.
py::tuple bools_of(const py::object& frame, const py::list& vars, const GroupCodes& g) {
    const size_t G = g.keys.size(), V = vars.size();
    const size_t n = static_cast<size_t>(g.codes.shape(0));
    py::array_t<int64_t> rows = rows_per_group(g);
    const int64_t* codes = g.codes.data();
    py::array_t<int64_t> counts(static_cast<py::ssize_t>(G * V * 3));
    int64_t* c = counts.mutable_data();
    std::fill(c, c + G * V * 3, 0);
    for (size_t v = 0; v < V; ++v) {
        py::object s = frame[vars[v]];
        auto na = c_view_of<bool>(s.attr("isna")().attr("to_numpy")(py::arg("dtype") = "bool"), "missing",
                                  "proc_means", static_cast<py::ssize_t>(n));
        // Missing entries are read as False merely to fill the array; the `na` test in the loop
        // keeps them out of the counts.
        auto x = c_view_of<bool>(s.attr("to_numpy")(py::arg("dtype") = "bool", py::arg("na_value") = false), "values",
                                 "proc_means", static_cast<py::ssize_t>(n));
        py::gil_scoped_release nogil;
        for (size_t i = 0; i < n; ++i) {
            if (codes[i] < 0 || static_cast<size_t>(codes[i]) >= G || na.data()[i]) continue;
            int64_t* cell = c + (static_cast<size_t>(codes[i]) * V + v) * 3;
            const bool t = x.data()[i];
            ++cell[t ? 0 : 1];
            if (cell[2] == 0) cell[2] = t ? 1 : 2;
        }
    }
    return py::make_tuple(g.keys, rows, counts);
}

namespace {

// The distinct values of one (group, variable) while a column is read: the
// slot of each value (a dict keyed by the values themselves, so values
// Python holds equal share one), the values in the order first met and
// their counts.
struct ValueCell {
    py::dict slot;
    py::list values;
    std::vector<int64_t> counts;

    // Adds n occurrences of x, which must be hashable. Since equality decides, 1, 1.0 and True
    // share one slot, and the object met first is the one kept in `values`.
    void add(PyObject* x, int64_t n) {
        PyObject* at = PyDict_GetItemWithError(slot.ptr(), x);
        if (at) {
            counts[static_cast<size_t>(PyLong_AsSsize_t(at))] += n;
            return;
        }
        // A null result means either that the key is absent or that hashing or comparing it
        // failed; only a pending error tells them apart.
        if (PyErr_Occurred()) throw py::error_already_set();
        // The slot number is taken before the count is appended, so it is the index the new value
        // is about to get in both lists.
        py::int_ idx(counts.size());
        if (PyDict_SetItem(slot.ptr(), x, idx.ptr()) != 0) throw py::error_already_set();
        values.append(py::reinterpret_borrow<py::object>(x));
        counts.push_back(n);
    }
};

// Lays the cells end to end in one list of values and one array of counts, with `starts` marking
// the bounds. Cells of 2, 0 and 1 distinct values give starts 0, 2, 2, 3; the extra last entry
// lets a reader find the end of the final cell.
py::tuple value_cells_to_py(std::vector<ValueCell>& cells) {
    py::list values;
    size_t total = 0;
    for (auto& c : cells) total += c.counts.size();
    py::array_t<int64_t> counts(static_cast<py::ssize_t>(total));
    py::array_t<int64_t> starts(static_cast<py::ssize_t>(cells.size() + 1));
    int64_t* pc = counts.mutable_data();
    int64_t* ps = starts.mutable_data();
    size_t at = 0;
    for (size_t k = 0; k < cells.size(); ++k) {
        ps[k] = static_cast<int64_t>(at);
        for (size_t i = 0; i < cells[k].counts.size(); ++i) {
            values.append(cells[k].values[i]);
            pc[at++] = cells[k].counts[i];
        }
    }
    ps[cells.size()] = static_cast<int64_t>(at);
    return py::make_tuple(values, counts, starts);
}

}  // namespace

// Counts the distinct non-missing values per cell in row order. The work is on Python dicts, so
// the GIL stays held and the loop checks for interrupts itself.
py::tuple values_of(const py::object& frame, const py::list& vars, const GroupCodes& g) {
    const size_t G = g.keys.size(), V = vars.size();
    const size_t n = static_cast<size_t>(g.codes.shape(0));
    py::array_t<int64_t> rows = rows_per_group(g);
    const int64_t* codes = g.codes.data();
    std::vector<ValueCell> cells(G * V);
    vm::InterruptCheck interrupt;
    for (size_t v = 0; v < V; ++v) {
        py::object s = frame[vars[v]];
        auto na = c_view_of<bool>(s.attr("isna")().attr("to_numpy")(py::arg("dtype") = "bool"), "missing",
                                  "proc_means", static_cast<py::ssize_t>(n));
        // The values as objects, as the long form of several kinds holds them.
        py::list items = s.attr("astype")("object").attr("to_numpy")().attr("tolist")();
        // PyList_GET_ITEM below does no bounds check, so the length has to be confirmed first.
        if (static_cast<size_t>(items.size()) != n) throw std::runtime_error("proc_means: a column of another length");
        for (size_t i = 0; i < n; ++i) {
            interrupt.tick();
            if (codes[i] < 0 || static_cast<size_t>(codes[i]) >= G || na.data()[i]) continue;
            cells[static_cast<size_t>(codes[i]) * V + v].add(PyList_GET_ITEM(items.ptr(), static_cast<py::ssize_t>(i)), 1);
        }
    }
    return py::make_tuple(g.keys, rows, value_cells_to_py(cells));
}

namespace {

py::object means_part(vm::Args& a) {
    py::list vars = vm::builtin("list")(a[1]);
    py::list by = vm::builtin("list")(a[2]);
    GroupCodes g = group_codes(a[0], by);
    return means_of(a[0], vars, a[3], g);
}

// Two parts' reports: the groups of both, each group's cells merged.
py::object means_merge(vm::Args& a) {
    // None stands for a part with nothing in it, so the other side is the result as it is.
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::tuple x = a[0], y = a[1];
    py::list kx = x[0], ky = y[0];
    auto rx = c_view_of<int64_t>(x[1], "rows", "proc_means", static_cast<py::ssize_t>(kx.size()));
    auto ry = c_view_of<int64_t>(y[1], "rows", "proc_means", static_cast<py::ssize_t>(ky.size()));
    std::vector<MomentCell> cx = moments_from_py(x[2]), cy = moments_from_py(y[2]);
    // The number of variables is not stored in a part; it follows from cells per group, taken from
    // whichever side has groups. With 6 cells and 2 groups, V is 3; with no groups on either side
    // it is 0.
    const size_t V = kx.empty() ? (ky.empty() ? 0 : cy.size() / ky.size()) : cx.size() / kx.size();
    py::dict slot;
    py::list keys;
    std::vector<int64_t> rows;
    for (size_t i = 0; i < kx.size(); ++i) {
        slot[kx[i]] = py::int_(i);
        keys.append(kx[i]);
        rows.push_back(rx.data()[i]);
    }
    // cx is emptied by the move, so V had to be worked out before it.
    std::vector<MomentCell> cells(std::move(cx));
    for (size_t j = 0; j < ky.size(); ++j) {
        size_t at;
        if (slot.contains(ky[j])) {
            at = slot[ky[j]].cast<size_t>();
            rows[at] += ry.data()[j];
        } else {
            // A group that only the second part has goes at the end, and its V cells are appended
            // in the same step, so keys, rows and cells stay in line. It need not enter `slot`,
            // since a key occurs once within a part.
            at = keys.size();
            keys.append(ky[j]);
            rows.push_back(ry.data()[j]);
            for (size_t v = 0; v < V; ++v) cells.push_back(cy[j * V + v]);
            continue;
        }
        for (size_t v = 0; v < V; ++v) cells[at * V + v].merge(cy[j * V + v]);
    }
    py::array_t<int64_t> r(static_cast<py::ssize_t>(rows.size()));
    // The guard avoids passing memcpy the null pointer an empty vector may give.
    if (!rows.empty()) std::memcpy(r.mutable_data(), rows.data(), rows.size() * sizeof(int64_t));
    return py::make_tuple(keys, r, moments_to_py(cells));
}

// A partition's (part, varlist, groupby) counted by `of` per group.
py::object grouped_part(vm::Args& a, py::tuple (*of)(const py::object&, const py::list&, const GroupCodes&)) {
    py::list vars = vm::builtin("list")(a[1]);
    py::list by = vm::builtin("list")(a[2]);
    return of(a[0], vars, group_codes(a[0], by));
}

// Two parts' group keys and rows per group (views of the rows checked
// against the keys): what each merge below starts from.
struct PartPair {
    // The tuples are held here along with the lists and views taken from them, so a merge can go
    // on to read their third entry.
    py::tuple x, y;
    py::list kx, ky;
    size_t nx = 0, ny = 0;
    py::array_t<int64_t, py::array::c_style | py::array::forcecast> rx, ry;
};

PartPair part_pair(vm::Args& a) {
    PartPair p;
    p.x = a[0];
    p.y = a[1];
    p.kx = p.x[0];
    p.ky = p.y[0];
    p.nx = p.kx.size();
    p.ny = p.ky.size();
    p.rx = c_view_of<int64_t>(p.x[1], "rows", "proc_means", static_cast<py::ssize_t>(p.nx));
    p.ry = c_view_of<int64_t>(p.y[1], "rows", "proc_means", static_cast<py::ssize_t>(p.ny));
    return p;
}

py::object bools_part(vm::Args& a) { return grouped_part(a, bools_of); }

// Two parts' boolean counts, `a` from the rows before `b`'s: counts add, and
// a group's first value is a's when a has one.
py::object bools_merge(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    PartPair p = part_pair(a);
    auto cx = c_view_of<int64_t>(p.x[2], "counts", "proc_means");
    auto cy = c_view_of<int64_t>(p.y[2], "counts", "proc_means");
    // Numbers per group, three for each variable. It comes from the first part, or from the second
    // when the first has no groups.
    const size_t width = p.nx ? static_cast<size_t>(cx.shape(0)) / p.nx : (p.ny ? static_cast<size_t>(cy.shape(0)) / p.ny : 0);
    // The division above drops a remainder, so multiplying back shows whether both parts really
    // have the same layout before raw pointers are used on them.
    if (width % 3 != 0 || static_cast<size_t>(cx.shape(0)) != p.nx * width || static_cast<size_t>(cy.shape(0)) != p.ny * width)
        throw std::runtime_error("proc_means: boolean parts of other shapes");
    py::dict slot;
    py::list keys;
    std::vector<int64_t> rows(p.rx.data(), p.rx.data() + p.nx);
    std::vector<int64_t> cells(cx.data(), cx.data() + p.nx * width);
    for (size_t i = 0; i < p.nx; ++i) {
        slot[p.kx[i]] = py::int_(i);
        keys.append(p.kx[i]);
    }
    for (size_t j = 0; j < p.ny; ++j) {
        const int64_t* from = cy.data() + j * width;
        if (!slot.contains(p.ky[j])) {
            keys.append(p.ky[j]);
            rows.push_back(p.ry.data()[j]);
            cells.insert(cells.end(), from, from + width);
            continue;
        }
        const size_t at = slot[p.ky[j]].cast<size_t>();
        rows[at] += p.ry.data()[j];
        int64_t* to = cells.data() + at * width;
        for (size_t k = 0; k < width; k += 3) {
            to[k] += from[k];
            to[k + 1] += from[k + 1];
            // The second part's first value counts only where the first part saw none. This is why
            // the arguments must come in row order.
            if (to[k + 2] == 0) to[k + 2] = from[k + 2];
        }
    }
    py::array_t<int64_t> r(static_cast<py::ssize_t>(rows.size()));
    if (!rows.empty()) std::memcpy(r.mutable_data(), rows.data(), rows.size() * sizeof(int64_t));
    py::array_t<int64_t> c(static_cast<py::ssize_t>(cells.size()));
    if (!cells.empty()) std::memcpy(c.mutable_data(), cells.data(), cells.size() * sizeof(int64_t));
    return py::make_tuple(keys, r, c);
}

py::object values_part(vm::Args& a) { return grouped_part(a, values_of); }

// Two parts' value counts, `a` from the rows before `b`'s: a group's values
// keep a's order, those b adds come after them in b's order (the order
// first met in the rows of both), and counts of one value add.
py::object values_merge(vm::Args& a) {
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    PartPair p = part_pair(a);
    py::tuple vx = p.x[2], vy = p.y[2];
    auto sx = c_view_of<int64_t>(vx[2], "starts", "proc_means");
    auto sy = c_view_of<int64_t>(vy[2], "starts", "proc_means");
    // `starts` has one entry more than there are cells.
    const size_t cx = static_cast<size_t>(sx.shape(0)) - 1, cy = static_cast<size_t>(sy.shape(0)) - 1;
    const size_t V = p.nx ? cx / p.nx : (p.ny ? cy / p.ny : 0);
    if (cx != p.nx * V || cy != p.ny * V) throw std::runtime_error("proc_means: value parts of other shapes");
    py::list valx = vx[0], valy = vy[0];
    auto cntx = c_view_of<int64_t>(vx[1], "counts", "proc_means");
    auto cnty = c_view_of<int64_t>(vy[1], "counts", "proc_means");
    py::dict slot;
    py::list keys;
    std::vector<int64_t> rows(p.rx.data(), p.rx.data() + p.nx);
    std::vector<ValueCell> cells(p.nx * V);
    vm::InterruptCheck interrupt;
    // Adds the values of packed cell c to `to` with their stored counts. Used on an empty cell it
    // rebuilds the lookup dict; used on a filled one it merges, since add() joins equal values and
    // puts new ones at the end.
    auto fill = [&](ValueCell& to, const py::list& vals, const int64_t* cnt, const int64_t* starts, size_t c) {
        for (int64_t i = starts[c]; i < starts[c + 1]; ++i) {
            interrupt.tick();
            to.add(PyList_GET_ITEM(vals.ptr(), static_cast<py::ssize_t>(i)), cnt[i]);
        }
    };
    for (size_t i = 0; i < p.nx; ++i) {
        slot[p.kx[i]] = py::int_(i);
        keys.append(p.kx[i]);
        // The first part is loaded completely before the second is read, which gives its values
        // the earlier positions.
        for (size_t v = 0; v < V; ++v) fill(cells[i * V + v], valx, cntx.data(), sx.data(), i * V + v);
    }
    for (size_t j = 0; j < p.ny; ++j) {
        size_t at;
        if (slot.contains(p.ky[j])) {
            at = slot[p.ky[j]].cast<size_t>();
            rows[at] += p.ry.data()[j];
        } else {
            at = keys.size();
            keys.append(p.ky[j]);
            rows.push_back(p.ry.data()[j]);
            // Makes V empty cells for the new group at index at * V, which the loop below fills
            // just as it would an existing group's.
            cells.resize(cells.size() + V);
        }
        for (size_t v = 0; v < V; ++v) fill(cells[at * V + v], valy, cnty.data(), sy.data(), j * V + v);
    }
    py::array_t<int64_t> r(static_cast<py::ssize_t>(rows.size()));
    if (!rows.empty()) std::memcpy(r.mutable_data(), rows.data(), rows.size() * sizeof(int64_t));
    return py::make_tuple(keys, r, value_cells_to_py(cells));
}

}  // namespace

// Binds the part and merge functions on the module in pairs. Each merge reads the tuple layout its
// own part function writes, so parts of different kinds cannot be mixed.
void register_moment_parts(py::module_& m) {
    vm::def(m, "_values_part", {vm::req("part"), vm::req("varlist"), vm::req("groupby")}, values_part,
            "A partition's rows per group and counts of each distinct value per (group, variable), in the order "
            "first met (the summary report of variables described by their values).");
    vm::def(m, "_values_merge", {vm::req("a"), vm::req("b")}, values_merge,
            "Two partitions' value counts merged, group by group, the first partition's values first.");
    vm::def(m, "_bools_part", {vm::req("part"), vm::req("varlist"), vm::req("groupby")}, bools_part,
            "A partition's rows per group and True / False counts per (group, boolean variable) (the summary report).");
    vm::def(m, "_bools_merge", {vm::req("a"), vm::req("b")}, bools_merge,
            "Two partitions' boolean summary parts merged, group by group, the first partition's first values kept.");
    vm::def(m, "_means_part", {vm::req("part"), vm::req("varlist"), vm::req("groupby"), vm::req("dtype")}, means_part,
            "A partition's rows per group and exact moments per (group, variable) (the summary report).");
    vm::def(m, "_means_merge", {vm::req("a"), vm::req("b")}, means_merge,
            "Two partitions' summary parts merged, group by group.");
}

}  // namespace vm::moment_parts
