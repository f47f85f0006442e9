#include "common/moment_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/boundary.hpp"
#include "common/kernels.hpp"

namespace vm {

namespace {

constexpr double kTwo960 = 0x1p960;
constexpr double kTwoM128 = 0x1p-128;
constexpr double kTwoM450 = 0x1p-450;
constexpr double kTwo450 = 0x1p450;
constexpr double kTwo600 = 0x1p600;
constexpr double kTwoM600 = 0x1p-600;

// y * y added exactly: the rounded product and its exact error.
inline void add_square(ExactSum& s, double y) {
    const double hi = y * y;
    const double lo = std::fma(y, y, -hi);
    s.add(hi);
    if (lo != 0.0) s.add(lo);
}

inline void add_product(ExactSum& s, double a, double b) {
    const double hi = a * b;
    const double lo = std::fma(a, b, -hi);
    s.add(hi);
    if (lo != 0.0) s.add(lo);
}

inline void extremes(Moments& m, double v) {
    v += 0.0;  // -0.0 counts as 0.0
    if (m.n == 0) {
        m.min = m.max = v;
    } else {
        if (v < m.min) m.min = v;
        if (v > m.max) m.max = v;
    }
}

inline void add_double(Moments& m, double v) {
    if (std::isnan(v)) return;
    extremes(m, v);
    ++m.n;
    const double a = std::fabs(v);
    if (!std::isfinite(v)) {
        m.s[0].add(v);
        m.s[3].add(v);
        return;
    }
    if (a < kTwo960) m.s[0].add(v);
    else m.s[1].add(v * kTwoM128);
    if (a < kTwoM450) add_square(m.s[2], v * kTwo600);
    else if (a < kTwo450) add_square(m.s[3], v);
    else add_square(m.s[4], v * kTwoM600);
}

// An integer as the exact sum hi + lo of two doubles (|lo| <= 2^10).
template <class I>
inline void add_integer(Moments& m, I x) {
    const double hi = static_cast<double>(x);
    const __int128 rest = static_cast<__int128>(x) - static_cast<__int128>(hi);
    const double lo = static_cast<double>(rest);
    extremes(m, hi);
    ++m.n;
    m.s[0].add(hi);
    if (lo != 0.0) m.s[0].add(lo);
    // (hi + lo)^2 = hi^2 + 2 hi lo + lo^2, each product exact as two doubles.
    add_square(m.s[3], hi);
    if (lo != 0.0) {
        add_product(m.s[3], 2.0 * hi, lo);
        add_square(m.s[3], lo);
    }
}

// Python int of a finite double times 2^shift (the product is an integer).
py::object scaled_int(double p, int shift) {
    if (p == 0.0) return py::int_(0);
    int e = 0;
    const double f = std::frexp(p, &e);
    long long mant = static_cast<long long>(std::ldexp(f, 53));  // exact: 53 bits
    e -= 53;
    while ((mant & 1) == 0) {
        mant >>= 1;
        ++e;
    }
    const int s = e + shift;
    if (s < 0) throw std::logic_error("moment sums: a partial below the scale of its sum");
    return py::int_(mant) << py::int_(s);
}

py::object sum_int(const ExactSum& s, int shift) {
    py::object total = py::int_(0);
    for (double p : s.partials) total = total + scaled_int(p, shift);
    return total;
}

// The correctly rounded double of the integer quotient num / den (den > 0);
// +-inf beyond the double range.
double int_quotient(const py::object& num, const py::object& den) {
    PyObject* r = PyNumber_TrueDivide(num.ptr(), den.ptr());
    if (!r) {
        if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
            PyErr_Clear();
            return num.cast<py::int_>() < py::int_(0) ? -std::numeric_limits<double>::infinity()
                                                      : std::numeric_limits<double>::infinity();
        }
        throw py::error_already_set();
    }
    const double v = PyFloat_AsDouble(r);
    Py_DECREF(r);
    return v;
}

long long bit_length(const py::object& v) { return v.attr("bit_length")().cast<long long>(); }

// The correctly rounded sqrt(num / den) for integers num >= 0, den > 0.
double sqrt_quotient(const py::object& num, const py::object& den) {
    if (num.equal(py::int_(0))) return 0.0;
    // sqrt(num * 4^s / den) >= 2^56, so the rounding of the double sits on
    // whole units of the integer square root below it.
    const long long gap = bit_length(num) - bit_length(den);
    long long s = (116 - gap) / 2 + 1;
    py::object n2 = num, d2 = den;
    if (s >= 0) n2 = num << py::int_(2 * s);
    else d2 = den << py::int_(-2 * s);
    py::tuple qr = py::reinterpret_steal<py::tuple>(PyNumber_Divmod(n2.ptr(), d2.ptr()));
    if (!qr) throw py::error_already_set();
    py::object x = qr[0];
    py::object r = py::module_::import("math").attr("isqrt")(x);
    py::object rem = qr[1];
    const bool exact = rem.equal(py::int_(0)) && py::object(r * r).equal(x);
    // Not exact: the root lies strictly between r and r + 1, which rounds as
    // r + 1/2 does.
    py::object top = exact ? r : (r * py::int_(2) + py::int_(1));
    const long long shift = s + (exact ? 0 : 1);
    if (shift >= 0) return int_quotient(top, py::int_(1) << py::int_(shift));
    return int_quotient(top << py::int_(-shift), py::int_(1));
}

}  // namespace

void Moments::merge(const Moments& o) {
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
    for (int k = 0; k < kMomentSums; ++k) s[k].merge(o.s[k]);
}

void moments_add(const double* x, const int64_t* codes, size_t n, size_t ngroups, Moments* out) {
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
        if (g < 0 || static_cast<size_t>(g) >= ngroups) continue;
        add_double(out[g], x[i]);
    }
}

void moments_add(const int64_t* x, const int64_t* codes, size_t n, size_t ngroups, Moments* out) {
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
        if (g < 0 || static_cast<size_t>(g) >= ngroups) continue;
        add_integer(out[g], x[i]);
    }
}

void moments_add(const uint64_t* x, const int64_t* codes, size_t n, size_t ngroups, Moments* out) {
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
        if (g < 0 || static_cast<size_t>(g) >= ngroups) continue;
        add_integer(out[g], x[i]);
    }
}

py::tuple moments_to_py(const std::vector<Moments>& m) {
    const py::ssize_t k = static_cast<py::ssize_t>(m.size());
    py::array_t<int64_t> n(k);
    py::array_t<double> ext(2 * k);
    py::array_t<uint8_t> flags(3 * kMomentSums * k);
    py::array_t<int64_t> offsets(k * kMomentSums + 1);
    size_t total = 0;
    for (const auto& c : m)
        for (int j = 0; j < kMomentSums; ++j) total += c.s[j].partials.size();
    py::array_t<double> partials(static_cast<py::ssize_t>(total));
    int64_t* pn = n.mutable_data();
    double* pe = ext.mutable_data();
    uint8_t* pf = flags.mutable_data();
    int64_t* po = offsets.mutable_data();
    double* pp = partials.mutable_data();
    size_t at = 0;
    po[0] = 0;
    for (size_t i = 0; i < m.size(); ++i) {
        pn[i] = m[i].n;
        pe[2 * i] = m[i].min;
        pe[2 * i + 1] = m[i].max;
        for (int j = 0; j < kMomentSums; ++j) {
            const ExactSum& s = m[i].s[j];
            uint8_t* f = pf + (i * kMomentSums + j) * 3;
            f[0] = s.nan;
            f[1] = s.pos_inf;
            f[2] = s.neg_inf;
            if (!s.partials.empty()) std::memcpy(pp + at, s.partials.data(), s.partials.size() * sizeof(double));
            at += s.partials.size();
            po[i * kMomentSums + j + 1] = static_cast<int64_t>(at);
        }
    }
    return py::make_tuple(n, ext, flags, offsets, partials);
}

std::vector<Moments> moments_from_py(py::handle t) {
    py::tuple tup = py::reinterpret_borrow<py::tuple>(t);
    const char* what = "moments";
    auto n = c_view_of<int64_t>(tup[0], "counts", what);
    const py::ssize_t k = n.shape(0);
    auto ext = c_view_of<double>(tup[1], "extremes", what);
    auto flags = c_view_of<uint8_t>(tup[2], "flags", what);
    auto offsets = c_view_of<int64_t>(tup[3], "offsets", what, k * kMomentSums + 1);
    auto partials = c_view_of<double>(tup[4], "partials", what);
    if (ext.size() != 2 * k || flags.size() != 3 * kMomentSums * k)
        throw py::value_error("moments: parts of different sizes");
    const int64_t* po = offsets.data();
    if (po[0] != 0 || po[k * kMomentSums] != partials.shape(0))
        throw py::value_error("moments: offsets do not match the partials");
    std::vector<Moments> out(static_cast<size_t>(k));
    for (py::ssize_t i = 0; i < k; ++i) {
        Moments& c = out[static_cast<size_t>(i)];
        c.n = n.data()[i];
        c.min = ext.data()[2 * i];
        c.max = ext.data()[2 * i + 1];
        for (int j = 0; j < kMomentSums; ++j) {
            const py::ssize_t b = po[i * kMomentSums + j], e = po[i * kMomentSums + j + 1];
            if (b > e) throw py::value_error("moments: offsets do not match the partials");
            ExactSum& s = c.s[j];
            s.partials.assign(partials.data() + b, partials.data() + e);
            const uint8_t* f = flags.data() + (i * kMomentSums + j) * 3;
            s.nan = f[0];
            s.pos_inf = f[1];
            s.neg_inf = f[2];
        }
    }
    return out;
}

MomentStats moment_stats(const Moments& m) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    MomentStats r{nan, nan};
    if (m.n == 0) return r;
    bool pos = false, neg = false, odd = false;
    for (const auto& s : m.s) {
        pos = pos || s.pos_inf;
        neg = neg || s.neg_inf;
        odd = odd || s.nan;
    }
    if (odd || (pos && neg)) return r;
    if (pos || neg) {
        // An infinite value: an infinite mean, no spread.
        r.mean = pos ? inf : -inf;
        return r;
    }
    // Exact integers: the sum scaled by 2^1074, the sum of squares by 2^2148
    // (every double is a multiple of 2^-1074).
    py::object sum = sum_int(m.s[0], 1074) + sum_int(m.s[1], 1074 + 128);
    py::object squares = sum_int(m.s[2], 2148 - 1200) + sum_int(m.s[3], 2148) + sum_int(m.s[4], 2148 + 1200);
    py::int_ n(m.n);
    r.mean = int_quotient(sum, n << py::int_(1074));
    if (m.n < 2) return r;
    // var = (n Q - S^2) / (n (n - 1)), Q and S at the scales above.
    py::object num = n * squares - sum * sum;
    py::object den = (n * (n - py::int_(1))) << py::int_(2148);
    r.std = sqrt_quotient(num, den);
    return r;
}

void group_percentiles(const double* x, const int64_t* codes, size_t n, size_t ngroups,
                       const std::vector<double>& pcts, double* out) {
    const size_t P = pcts.size();
    std::vector<size_t> start(ngroups + 1, 0);
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
        if (g < 0 || static_cast<size_t>(g) >= ngroups || std::isnan(x[i])) continue;
        ++start[static_cast<size_t>(g) + 1];
    }
    for (size_t g = 0; g < ngroups; ++g) start[g + 1] += start[g];
    std::vector<double> v(start[ngroups]);
    std::vector<size_t> at(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i) {
        const int64_t g = codes[i];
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

GroupCodes group_codes(const py::object& frame, const py::list& by) {
    GroupCodes g;
    const py::ssize_t n = py::len(frame);
    if (by.empty()) {
        g.codes = py::array_t<int64_t>(n);
        std::fill(g.codes.mutable_data(), g.codes.mutable_data() + n, 0);
        if (n > 0) g.keys.append(py::tuple());
        return g;
    }
    py::dict kw;
    kw["sort"] = true;
    kw["dropna"] = true;
    kw["observed"] = true;
    py::object gb = frame.attr("groupby")(by, **kw);
    py::object numbers = gb.attr("ngroup")().attr("to_numpy")(py::arg("dtype") = "float64", py::arg("na_value") = -1.0);
    auto nv = c_view_of<double>(numbers, "group numbers", "proc_means", n);
    g.codes = py::array_t<int64_t>(n);
    for (py::ssize_t i = 0; i < n; ++i) g.codes.mutable_data()[i] = static_cast<int64_t>(nv.data()[i]);
    py::object index = gb.attr("size")().attr("index");
    const bool multi = index.attr("nlevels").cast<int>() > 1;
    for (py::handle k : index.attr("tolist")()) {
        if (multi) g.keys.append(py::tuple(py::reinterpret_borrow<py::object>(k)));
        else g.keys.append(py::make_tuple(k));
    }
    return g;
}

py::tuple means_of(const py::object& frame, const py::list& vars, const py::object& dtype, const GroupCodes& g) {
    const size_t G = g.keys.size(), V = vars.size();
    const size_t n = static_cast<size_t>(g.codes.shape(0));
    const char kind = py::cast<std::string>(dtype.attr("kind"))[0];
    std::vector<Moments> cells(G * V);
    py::array_t<int64_t> rows(static_cast<py::ssize_t>(G));
    std::fill(rows.mutable_data(), rows.mutable_data() + G, 0);
    const int64_t* codes = g.codes.data();
    for (size_t i = 0; i < n; ++i)
        if (codes[i] >= 0 && static_cast<size_t>(codes[i]) < G) ++rows.mutable_data()[codes[i]];
    std::vector<Moments> one(G);
    for (size_t v = 0; v < V; ++v) {
        py::object s = frame[vars[v]];
        py::object have = s.attr("dtype");
        if (!have.equal(dtype)) s = s.attr("astype")(dtype);
        for (auto& c : one) c = Moments();
        if (kind == 'i') {
            auto x = c_view_of<int64_t>(s.attr("to_numpy")(), "values", "proc_means", static_cast<py::ssize_t>(n));
            py::gil_scoped_release nogil;
            moments_add(x.data(), codes, n, G, one.data());
        } else if (kind == 'u') {
            auto x = c_view_of<uint64_t>(s.attr("to_numpy")(), "values", "proc_means", static_cast<py::ssize_t>(n));
            py::gil_scoped_release nogil;
            moments_add(x.data(), codes, n, G, one.data());
        } else {
            auto x = float_column(s);
            if (static_cast<size_t>(x.shape(0)) != n) throw py::value_error("proc_means: a column of another length");
            py::gil_scoped_release nogil;
            moments_add(x.data(), codes, n, G, one.data());
        }
        for (size_t k = 0; k < G; ++k) cells[k * V + v] = std::move(one[k]);
    }
    return py::make_tuple(g.keys, rows, moments_to_py(cells));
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
    if (a[0].is_none()) return a[1];
    if (a[1].is_none()) return a[0];
    py::tuple x = a[0], y = a[1];
    py::list kx = x[0], ky = y[0];
    auto rx = c_view_of<int64_t>(x[1], "rows", "proc_means", static_cast<py::ssize_t>(kx.size()));
    auto ry = c_view_of<int64_t>(y[1], "rows", "proc_means", static_cast<py::ssize_t>(ky.size()));
    std::vector<Moments> cx = moments_from_py(x[2]), cy = moments_from_py(y[2]);
    const size_t V = kx.empty() ? (ky.empty() ? 0 : cy.size() / ky.size()) : cx.size() / kx.size();
    py::dict slot;
    py::list keys;
    std::vector<int64_t> rows;
    for (size_t i = 0; i < kx.size(); ++i) {
        slot[kx[i]] = py::int_(i);
        keys.append(kx[i]);
        rows.push_back(rx.data()[i]);
    }
    std::vector<Moments> cells(std::move(cx));
    for (size_t j = 0; j < ky.size(); ++j) {
        size_t at;
        if (slot.contains(ky[j])) {
            at = slot[ky[j]].cast<size_t>();
            rows[at] += ry.data()[j];
        } else {
            at = keys.size();
            keys.append(ky[j]);
            rows.push_back(ry.data()[j]);
            cells.resize(cells.size() + V);
        }
        for (size_t v = 0; v < V; ++v) cells[at * V + v].merge(cy[j * V + v]);
    }
    py::array_t<int64_t> r(static_cast<py::ssize_t>(rows.size()));
    if (!rows.empty()) std::memcpy(r.mutable_data(), rows.data(), rows.size() * sizeof(int64_t));
    return py::make_tuple(keys, r, moments_to_py(cells));
}

}  // namespace

void register_moment_parts(py::module_& m) {
    vm::def(m, "_means_part", {vm::req("part"), vm::req("varlist"), vm::req("groupby"), vm::req("dtype")}, means_part,
            "A partition's rows per group and exact moments per (group, variable) (the summary report).");
    vm::def(m, "_means_merge", {vm::req("a"), vm::req("b")}, means_merge,
            "Two partitions' summary parts merged, group by group.");
}

}  // namespace vm::moment_parts
