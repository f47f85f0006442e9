#include "common/binning_kernels.hpp"

#include "common/kernels.hpp"
#include "common/parallel.hpp"

#include <type_traits>

namespace vm {

namespace {
constexpr size_t kDigits = 65536;  // one 16-bit digit of a radix key
}  // namespace

NpRound np_round_for(long long decimals) {
    // numpy's power_of_ten: exact constants up to 1e7, then repeated * 10.
    static const double p10[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7};
    NpRound r;
    r.decimals = decimals;
    long long k = decimals >= 0 ? decimals : -decimals;
    if (k < 8) {
        r.p = p10[k];
    } else {
        double ret = 1e8;
        while (k-- > 8) ret *= 10.;
        r.p = ret;
    }
    return r;
}

size_t count_nan(const double* x, size_t n) {
    const size_t T = pass_threads_for(n), P = parts_for(n, T);
    std::vector<size_t> part(P, 0);
    parallel_for(P, T, [&](size_t t) {
        auto [b, e] = part_range(n, P, t);
        size_t k = 0;
        for (size_t i = b; i < e; ++i) k += std::isnan(x[i]);
        part[t] = k;
    });
    size_t k = 0;
    for (size_t v : part) k += v;
    return k;
}

namespace {
// Whether some value matches a test, a block at a time: the matches are
// counted in counters of the values' own width (exact up to the block's
// length) without a branch, in L lanes added one to one, so the compiler
// vectorises the test and the additions alike (a single counter would be a
// chain of additions it may not reorder).
template <typename T, typename Test>
__attribute__((optimize("O3"))) inline bool any_in_blocks(const T* __restrict x, size_t n, Test test) {
    constexpr size_t K = 1024, L = 8;
    for (size_t b = 0; b < n; b += K) {
        const size_t len = std::min(K, n - b);
        const T* xs = x + b;
        T hits[L] = {};
        size_t k = 0;
        for (; k + L <= len; k += L)
            for (size_t j = 0; j < L; ++j) hits[j] += test(xs[k + j]) ? T(1) : T(0);
        for (; k < len; ++k) hits[0] += test(xs[k]) ? T(1) : T(0);
        T any = 0;
        for (size_t j = 0; j < L; ++j) any += hits[j];
        if (any > T(0)) return true;
    }
    return false;
}
}  // namespace

bool any_not_missing(const double* x, size_t n) {
    return any_in_blocks(x, n, [](double v) { return v == v; });
}

bool any_missing_or_equal(const double* x, size_t n, double v) {
    return any_in_blocks(x, n, [v](double u) { return (u != u) | (u == v); });
}

namespace {
// Integers: a value is 0 or 1 when no bit but the lowest is set, so the
// block's values are or-ed together (a plain reduction the compiler
// vectorises) and tested once per block.
template <typename T>
__attribute__((optimize("O3"))) bool only_zero_one_int(const T* __restrict x, size_t n) {
    using U = std::make_unsigned_t<T>;
    constexpr size_t K = 4096;
    for (size_t b = 0; b < n; b += K) {
        const size_t len = std::min(K, n - b);
        const T* xs = x + b;
        U high = 0;
        for (size_t k = 0; k < len; ++k) high |= static_cast<U>(xs[k]) & static_cast<U>(~U(1));
        if (high) return false;
    }
    return true;
}

// Floating values: no value other than 0, 1 and NaN.
template <typename T>
bool only_zero_one_float(const T* x, size_t n) {
    return !any_in_blocks(x, n, [](T v) { return !((v == T(0)) | (v == T(1)) | (v != v)); });
}

// Rows per code.  A few bins of one-byte codes: per block, each bin's rows
// counted by comparing the whole block with its code in byte counters (a
// block of at most 255 codes cannot overflow them), which the compiler
// vectorises; otherwise one increment per row.
constexpr size_t kFewCodeBins = 32;

__attribute__((optimize("O3"))) void code_rows_few(const int8_t* __restrict c, size_t n, size_t nb,
                                                   int64_t* __restrict rows) {
    constexpr size_t K = 240;
    for (size_t b = 0; b < n; b += K) {
        const size_t len = std::min(K, n - b);
        const int8_t* cs = c + b;
        for (size_t j = 0; j < nb; ++j) {
            const int8_t code = static_cast<int8_t>(j);
            uint8_t hits = 0;
            for (size_t k = 0; k < len; ++k) hits += cs[k] == code ? 1 : 0;
            rows[j] += hits;
        }
    }
}

template <typename T>
void code_rows_each(const T* c, size_t n, size_t nb, int64_t* rows) {
    for (size_t i = 0; i < n; ++i)
        if (c[i] >= 0 && static_cast<size_t>(c[i]) < nb) ++rows[static_cast<size_t>(c[i])];
}
}  // namespace

bool only_zero_one(const double* x, size_t n) { return only_zero_one_float(x, n); }
bool only_zero_one(const float* x, size_t n) { return only_zero_one_float(x, n); }
bool only_zero_one(const int64_t* x, size_t n) { return only_zero_one_int(x, n); }
bool only_zero_one(const int32_t* x, size_t n) { return only_zero_one_int(x, n); }
bool only_zero_one(const int8_t* x, size_t n) { return only_zero_one_int(x, n); }
bool only_zero_one(const uint64_t* x, size_t n) { return only_zero_one_int(x, n); }

void code_rows(const int8_t* c, size_t n, size_t nb, int64_t* rows) {
    if (nb <= kFewCodeBins) code_rows_few(c, n, nb, rows);
    else code_rows_each(c, n, nb, rows);
}
void code_rows(const int16_t* c, size_t n, size_t nb, int64_t* rows) { code_rows_each(c, n, nb, rows); }
void code_rows(const int32_t* c, size_t n, size_t nb, int64_t* rows) { code_rows_each(c, n, nb, rows); }
void code_rows(const int64_t* c, size_t n, size_t nb, int64_t* rows) { code_rows_each(c, n, nb, rows); }

std::optional<double> exact_double(py::handle v) {
    if (PyFloat_CheckExact(v.ptr())) return PyFloat_AS_DOUBLE(v.ptr());
    if (!PyLong_CheckExact(v.ptr())) return std::nullopt;
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(v.ptr(), &overflow);
    if (i == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return std::nullopt;
    }
    if (overflow || i < -(1LL << 53) || i > (1LL << 53)) return std::nullopt;
    return static_cast<double>(i);
}

namespace {
// Lane-wise extremes of a block (no reduction in the loop, so it vectorises).
constexpr size_t kLanes = 8;
__attribute__((optimize("O3"))) void block_extremes(const double* __restrict xs, size_t len, double* __restrict lo,
                                                   double* __restrict hi, double* __restrict nan) {
    size_t k = 0;
    for (; k + kLanes <= len; k += kLanes) {
        for (size_t l = 0; l < kLanes; ++l) {
            const double v = xs[k + l];
            lo[l] = v < lo[l] ? v : lo[l];
            hi[l] = hi[l] < v ? v : hi[l];
            nan[l] += v != v ? 1.0 : 0.0;
        }
    }
    for (; k < len; ++k) {
        const double v = xs[k];
        lo[0] = v < lo[0] ? v : lo[0];
        hi[0] = hi[0] < v ? v : hi[0];
        nan[0] += v != v ? 1.0 : 0.0;
    }
}
}  // namespace

namespace {
// Lane-wise extremes of the column's values as `col` reads them, NaN left
// out, over the thread pool; lo, hi: +inf, -inf when there are none.
template <bool Raw>
void extremes_pass(const QuickColumn& col, double& lo_out, double& hi_out, size_t* nan_out) {
    const size_t n = col.n;
    const size_t T = pass_threads_for(n), P = parts_for(n, T);
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> lo(P * kLanes, inf), hi(P * kLanes, -inf);
    std::vector<double> nans(P * kLanes, 0.0);  // NaN counts, exact in a double below 2**53
    {
        py::gil_scoped_release nogil;
        parallel_for(P, T, [&](size_t t) {
            auto [b, e] = part_range(n, P, t);
            constexpr size_t K = 256;
            double xs[K];
            for (size_t i = b; i < e; i += K) {
                const size_t len = std::min(K, e - i);
                const double* v = col.x + i;
                if (!Raw) {
                    col.load(i, len, xs);
                    v = xs;
                }
                block_extremes(v, len, lo.data() + t * kLanes, hi.data() + t * kLanes, nans.data() + t * kLanes);
            }
        });
    }
    double a = inf, z = -inf;
    for (size_t k = 0; k < P * kLanes; ++k) {
        a = std::min(a, lo[k]);
        z = std::max(z, hi[k]);
    }
    lo_out = a;
    hi_out = z;
    if (nan_out) {
        double k = 0.0;
        for (double v : nans) k += v;
        *nan_out = static_cast<size_t>(k);
    }
}
}  // namespace

namespace {
// The radix selection's key, in the doubles' ascending order.  Unlike
// ascending_key -0.0 keeps a key of its own, just below 0.0: ranks that land
// on a zero are refused by the caller whatever the zeros' order.
inline uint64_t order_key(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    return (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
}

// Counts of the values of x[0, n) by the top 16 bits of their order key,
// [kDigits]: NaN, added to hist (kDigits + 1 slots).  Four tables taken in
// turn, so a run of values of one digit does not wait on one counter.
class TopDigits {
public:
    static constexpr size_t W = kDigits + 1;
    TopDigits() : h4_(4 * W, 0) {}
    void add(const double* x, size_t n) {
        uint32_t* h = h4_.data();
        auto digit = [](double v) { return v != v ? kDigits : static_cast<size_t>(order_key(v) >> 48); };
        size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            ++h[digit(x[i])];
            ++h[W + digit(x[i + 1])];
            ++h[2 * W + digit(x[i + 2])];
            ++h[3 * W + digit(x[i + 3])];
        }
        for (; i < n; ++i) ++h[digit(x[i])];
    }
    std::vector<uint32_t> counts() const {
        std::vector<uint32_t> out(W);
        const uint32_t* h = h4_.data();
        for (size_t k = 0; k < W; ++k) out[k] = h[k] + h[W + k] + h[2 * W + k] + h[3 * W + k];
        return out;
    }

private:
    std::vector<uint32_t> h4_;
};
}  // namespace

RawScan raw_scan(const double* x, size_t n) {
    RawScan r;
    r.x = x;
    r.n = n;
    QuickColumn q;
    q.x = x;
    q.n = n;
    q.round.identity = true;
    extremes_pass<true>(q, r.lo, r.hi, &r.n_missing);
    return r;
}

std::pair<double, double> quick_extremes(const QuickColumn& col, size_t* n_missing, const RawScan* known) {
    // The raw extremes, then the rounded ones from them: the rounding keeps
    // the order (x * 10**d, rint and / 10**d each do) unless its guard
    // keeps a value whose scaled form overflows, which only the largest
    // magnitudes can reach; then every value is rounded and compared.
    double lo, hi;
    size_t nan = 0;
    if (known && known->x == col.x && known->n == col.n) {
        lo = known->lo;
        hi = known->hi;
        nan = known->n_missing;
    } else {
        extremes_pass<true>(col, lo, hi, &nan);
    }
    if (n_missing) *n_missing = nan;
    if (!col.round.identity && lo <= hi) {
        const NpRound& r = col.round;
        auto overflows = [&](double x) {
            if (!std::isfinite(x)) return false;
            const double s = r.decimals >= 0 ? rint_even(x * r.p) / r.p : rint_even(x / r.p) * r.p;
            return std::isinf(s);
        };
        if (overflows(lo) || overflows(hi)) {
            QuickColumn plain = col;
            plain.fill = false;
            extremes_pass<false>(plain, lo, hi, nullptr);
        } else {
            lo = r(lo);
            hi = r(hi);
        }
    }
    if (col.fill && nan > 0) {
        lo = std::min(lo, col.fill_value);
        hi = std::max(hi, col.fill_value);
    }
    return {lo, hi};
}

namespace {
// numpy's linear percentiles of the n sorted values read through at(k) into
// out, a zero read as 0.0: numpy's sort leaves -0.0 and 0.0 in an order that
// differs between machines (its vectorised sorts), so the sign of a zero
// percentile would be the machine's accident.
template <typename At>
bool signless_percentiles(size_t n, const std::vector<double>& pcts, std::vector<double>& out, At&& at) {
    out = percentile_with(n, pcts, [&](size_t k) { return at(k) + 0.0; });
    for (double& v : out) v += 0.0;
    return true;
}

bool quick_percentiles_sorted(const QuickColumn& col, const std::vector<double>& pcts, std::vector<double>& out) {
    const size_t n = col.n;
    const size_t T = sort_threads_for(n);
    prepare_sort();
    // The valid (non-NaN) values, sorted.
    std::vector<double> s(n - std::min(n, col.n_missing_hint));
    size_t valid = 0;
    {
        py::gil_scoped_release nogil;
        for (size_t i = 0; i < n; ++i) {
            const double v = col.x[i];
            if (std::isnan(v)) continue;
            if (valid == s.size()) s.push_back(v); else s[valid] = v;
            ++valid;
        }
        s.resize(valid);
    }
    if (valid == 0) return false;
    SortedRuns runs;
    {
        py::gil_scoped_release nogil;
        runs = sort_runs(s.data(), valid, T);
    }
    const size_t nnan = n - valid;
    // The rounded, filled, sorted column: the rounded valid values below the
    // fill value, the fill values, then the other rounded values.  Without a
    // fill the missing values stay last (as NaN).
    size_t below = valid;
    if (col.fill && nnan > 0) {
        size_t lo = 0, hi = valid;
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (col.round(runs.select(mid)) < col.fill_value)
                lo = mid + 1;
            else
                hi = mid;
        }
        below = lo;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto sorted_at = [&](size_t k) -> double {
        if (k < below) return col.round(runs.select(k));
        if (col.fill && nnan > 0) {
            if (k < below + nnan) return col.fill_value;
            return col.round(runs.select(k - nnan));
        }
        if (k < valid) return col.round(runs.select(k));
        return nan;
    };
    return signless_percentiles(n, pcts, out, sorted_at);
}

}  // namespace

namespace {

// The digits sorted ranks fall in, from the digits' counts: per needed digit
// (a slot, in ascending digit order) the digit, the ranks counted from the
// digit's first value, and the index of each of those ranks in `ranks`.
struct DigitSlots {
    std::vector<size_t> digit;
    std::vector<std::vector<size_t>> local, which;
};
DigitSlots slot_ranks(const uint32_t* hist, const std::vector<size_t>& ranks) {
    DigitSlots sl;
    size_t cum = 0, d = 0;
    for (size_t j = 0; j < ranks.size(); ++j) {
        while (cum + hist[d] <= ranks[j]) cum += hist[d++];
        if (sl.digit.empty() || sl.digit.back() != d) {
            sl.digit.push_back(d);
            sl.local.emplace_back();
            sl.which.emplace_back();
        }
        sl.local.back().push_back(ranks[j] - cum);
        sl.which.back().push_back(j);
    }
    return sl;
}

void select_in(std::vector<double>& v, const std::vector<size_t>& ranks, int shift, double* out);

// Each slot's gathered values searched on the next digit, into out.
void select_slots(std::vector<std::vector<double>>& got, const DigitSlots& sl, int next_shift, double* out) {
    for (size_t s = 0; s < got.size(); ++s) {
        std::vector<double> r(sl.local[s].size());
        select_in(got[s], sl.local[s], next_shift, r.data());
        for (size_t q = 0; q < r.size(); ++q) out[sl.which[s][q]] = r[q];
        std::vector<double>().swap(got[s]);
    }
}

// Values of v at the sorted local ranks, by one 16-bit digit per level: a
// histogram, the values of the digits the ranks fall in gathered, each
// gathered set searched on the next digit.  A small set is sorted.
void select_in(std::vector<double>& v, const std::vector<size_t>& ranks, int shift, double* out) {
    if (v.size() <= 4096 || shift < 0) {
        std::sort(v.begin(), v.end());
        for (size_t j = 0; j < ranks.size(); ++j) out[j] = v[ranks[j]];
        return;
    }
    std::vector<uint32_t> hist(kDigits, 0);
    for (double d : v) ++hist[(order_key(d) >> shift) & 0xffff];
    if (hist[(order_key(v[0]) >> shift) & 0xffff] == v.size()) {
        // Every value has this digit (a tied column: a few values, each on
        // many rows): one value throughout answers every rank, and otherwise
        // the next digit is searched on the values as they stand (a gather
        // would copy them all in the same order).
        const uint64_t k0 = order_key(v[0]);
        bool one = true;
        for (double d : v) one &= order_key(d) == k0;
        if (one) {
            for (size_t j = 0; j < ranks.size(); ++j) out[j] = v[0];
            return;
        }
        select_in(v, ranks, shift - 16, out);
        return;
    }
    const DigitSlots sl = slot_ranks(hist.data(), ranks);
    constexpr uint16_t kNoSlot = 0xffff;
    std::vector<uint16_t> slot(kDigits, kNoSlot);
    for (size_t s = 0; s < sl.digit.size(); ++s) slot[sl.digit[s]] = static_cast<uint16_t>(s);
    std::vector<std::vector<double>> got(sl.digit.size());
    for (size_t s = 0; s < got.size(); ++s) got[s].reserve(hist[sl.digit[s]]);
    for (double x : v) {
        const uint16_t s = slot[(order_key(x) >> shift) & 0xffff];
        if (s != kNoSlot) got[s].push_back(x);
    }
    std::vector<double>().swap(v);
    select_slots(got, sl, shift - 16, out);
}

// The non-missing values of x[0, n) at the sorted distinct ranks (each below
// the number of non-missing values), in their ascending order: the top digit
// counted over the column, the values of the needed digits gathered, the rest
// searched among those.  Nothing sorted or copied whole.  At most 255 ranks.
// On a long column the count and the gather split into parts side by side:
// each part writes its values of a digit after those of the parts before it,
// so every gathered set holds its values in column order on any thread count.
void select_ranks(const double* x, size_t n, const std::vector<size_t>& ranks, double* out) {
    const size_t T = pass_threads_for(n), P = T;
    std::vector<std::vector<uint32_t>> part_hist(P);
    parallel_for(P, T, [&](size_t t) {
        auto [b, e] = part_range(n, P, t);
        TopDigits digits;
        digits.add(x + b, e - b);
        part_hist[t] = digits.counts();
    });
    std::vector<uint32_t> hist = part_hist[0];
    for (size_t t = 1; t < P; ++t)
        for (size_t k = 0; k < hist.size(); ++k) hist[k] += part_hist[t][k];
    const DigitSlots sl = slot_ranks(hist.data(), ranks);
    const std::vector<size_t>& digit_of = sl.digit;
    const size_t K = digit_of.size();
    std::vector<std::vector<double>> got(K);
    for (size_t s = 0; s < K; ++s) got[s].resize(hist[digit_of[s]]);
    // start[t * K + s]: where part t's values of slot s go in got[s].
    std::vector<size_t> start(P * K), part_total(P, 0);
    for (size_t s = 0; s < K; ++s) {
        size_t at = 0;
        for (size_t t = 0; t < P; ++t) {
            start[t * K + s] = at;
            at += part_hist[t][digit_of[s]];
            part_total[t] += part_hist[t][digit_of[s]];
        }
    }
    std::vector<uint8_t> slot8(kDigits, static_cast<uint8_t>(K));
    for (size_t s = 0; s < K; ++s) slot8[digit_of[s]] = static_cast<uint8_t>(s);
    const uint8_t none = static_cast<uint8_t>(K);
    parallel_for(P, T, [&](size_t t) {
        auto [b, e] = part_range(n, P, t);
        // The gather in two steps without a branch: the values of the needed
        // digits packed in column order (the write index advances only past
        // one of them), then spread by digit.
        std::vector<double> packed(part_total[t] + 1);
        double* buf = packed.data();
        size_t pos = 0;
        for (size_t i = b; i < e; ++i) {
            const double v = x[i];
            buf[pos] = v;
            pos += (slot8[order_key(v) >> 48] != none) & (v == v);
        }
        std::vector<double*> dst(K);
        for (size_t s = 0; s < K; ++s) dst[s] = got[s].data() + start[t * K + s];
        for (size_t i = 0; i < pos; ++i) {
            const double v = packed[i];
            *dst[slot8[order_key(v) >> 48]]++ = v;
        }
    });
    select_slots(got, sl, 32, out);
}

// Non-missing values of the column whose rounding lies below f.
size_t count_rounded_below(const QuickColumn& col, double f) {
    QuickColumn plain = col;
    plain.fill = false;
    constexpr size_t K = 256;
    double xs[K];
    size_t k = 0;
    for (size_t i = 0; i < col.n; i += K) {
        const size_t len = std::min(K, col.n - i);
        plain.load(i, len, xs);
        for (size_t j = 0; j < len; ++j) k += xs[j] < f;  // NaN compares false
    }
    return k;
}

}  // namespace

bool quick_percentiles(const QuickColumn& col, const std::vector<double>& pcts, std::vector<double>& out) {
    const size_t n = col.n;
    if (n == 0 || n >= (size_t{1} << 32)) return quick_percentiles_sorted(col, pcts, out);
    const size_t nnan = col.n_missing_hint;
    const size_t valid = n - std::min(n, nnan);
    if (valid == 0) return false;
    // The rounded, filled, sorted column: the rounded valid values below the
    // fill value, the fill values, then the other rounded values.  Without a
    // fill the missing values stay last (as NaN).
    size_t below = valid;
    if (col.fill && nnan > 0) {
        py::gil_scoped_release nogil;
        below = count_rounded_below(col, col.fill_value);
    }
    // The raw rank of position k of that column, or -1 for a fill value or NaN.
    auto raw_rank = [&](size_t k) -> long long {
        if (k < below) return static_cast<long long>(k);
        if (col.fill && nnan > 0) {
            if (k < below + nnan) return -1;
            return static_cast<long long>(k - nnan);
        }
        if (k < valid) return static_cast<long long>(k);
        return -1;
    };
    // The positions numpy's linear method reads do not depend on the values:
    // one dry run names them, one selection finds them.
    std::vector<size_t> ranks;
    percentile_with(n, pcts, [&](size_t k) {
        const long long r = raw_rank(k);
        if (r >= 0) ranks.push_back(static_cast<size_t>(r));
        return 0.0;
    });
    std::sort(ranks.begin(), ranks.end());
    ranks.erase(std::unique(ranks.begin(), ranks.end()), ranks.end());
    if (ranks.size() > 250) return quick_percentiles_sorted(col, pcts, out);  // more than the gather's slots
    std::vector<double> at(ranks.size());
    {
        py::gil_scoped_release nogil;
        select_ranks(col.x, n, ranks, at.data());
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto sorted_at = [&](size_t k) -> double {
        const long long r = raw_rank(k);
        if (r < 0) return (col.fill && nnan > 0) ? col.fill_value : nan;
        const size_t j = static_cast<size_t>(std::lower_bound(ranks.begin(), ranks.end(), static_cast<size_t>(r)) -
                                             ranks.begin());
        return col.round(at[j]);
    };
    return signless_percentiles(n, pcts, out, sorted_at);
}

namespace {

// cnt[k] = the edges below xs[k] (at or below, when not Strict) for k < len:
// edges outside, values inside, over arrays no other pointer reaches, so the
// compiler vectorises the inner loop.
template <bool Strict>
__attribute__((optimize("O3"))) inline void count_block(const double* __restrict edges, size_t m, const double* __restrict xs, size_t len,
                        double* __restrict cnt) {
    for (size_t k = 0; k < len; ++k) cnt[k] = 0.0;
    for (size_t j = 0; j < m; ++j) {
        const double ej = edges[j];
        for (size_t k = 0; k < len; ++k) cnt[k] += (Strict ? (ej < xs[k]) : (ej <= xs[k])) ? 1.0 : 0.0;
    }
}

template <bool Strict, typename Out>
void cut_part(const QuickColumn& col, size_t b, size_t e, const double* edges, size_t m, bool include_lowest,
              bool reverse, Out* o) {
    constexpr size_t B = 16;
    double v[B];
    size_t ids[B];
    auto finish = [&](size_t i, double x, size_t id) {
        if (include_lowest && x == edges[0]) id = 1;
        o[i] = (id == 0 || id == m || std::isnan(x)) ? Out(-1) : static_cast<Out>(reverse ? m - 1 - id : id - 1);
    };
    size_t i = b;
    if (m <= 16) {
        // A handful of edges: count them for a block of values at a time
        // (edges outside, values inside, so the compiler vectorises it).
        constexpr size_t K = 256;
        double xs[K];
        double cnt[K];
        for (; i < e; i += K) {
            const size_t len = std::min(K, e - i);
            col.load(i, len, xs);
            count_block<Strict>(edges, m, xs, len, cnt);
            for (size_t k = 0; k < len; ++k) finish(i + k, xs[k], static_cast<size_t>(cnt[k]));
        }
        return;
    }
    for (; i + B <= e; i += B) {
        col.load(i, B, v);
        count_edges_below<Strict, B>(edges, m, v, ids);
        for (size_t k = 0; k < B; ++k) finish(i + k, v[k], ids[k]);
    }
    for (; i < e; ++i) {
        v[0] = col.at(i);
        count_edges_below<Strict, 1>(edges, m, v, ids);
        finish(i, v[0], ids[0]);
    }
}

template <typename Out>
void cut_all(const QuickColumn& col, const double* edges, size_t m, bool right, bool include_lowest, bool reverse,
             Out* o) {
    const size_t n = col.n;
    if (m == 0) {
        std::fill(o, o + n, Out(-1));
        return;
    }
    const size_t T = pass_threads_for(n), P = parts_for(n, T);
    parallel_for(P, T, [&](size_t t) {
        auto [b, e] = part_range(n, P, t);
        if (right)
            cut_part<true>(col, b, e, edges, m, include_lowest, reverse, o);
        else
            cut_part<false>(col, b, e, edges, m, include_lowest, reverse, o);
    });
}

}  // namespace

py::array quick_cut_codes(const QuickColumn& col, const double* edges, size_t m, bool right, bool include_lowest,
                          bool small, bool reverse) {
    const py::ssize_t n = static_cast<py::ssize_t>(col.n);
    if (small) {
        py::array_t<int8_t> out(n);
        int8_t* o = out.mutable_data();
        py::gil_scoped_release nogil;
        cut_all(col, edges, m, right, include_lowest, reverse, o);
        return std::move(out);
    }
    py::array_t<int64_t> out(n);
    int64_t* o = out.mutable_data();
    py::gil_scoped_release nogil;
    cut_all(col, edges, m, right, include_lowest, reverse, o);
    return std::move(out);
}

namespace {


// Index of `p` among the sorted prefixes, or -1.
inline ptrdiff_t prefix_index(const std::vector<uint64_t>& prefixes, uint64_t p) {
    auto it = std::lower_bound(prefixes.begin(), prefixes.end(), p);
    return (it != prefixes.end() && *it == p) ? it - prefixes.begin() : -1;
}

// The index of a key's prefix among sorted prefixes of `depth` bits, -1
// when none: a table on the key's top 16 bits answers at once for 16-bit
// prefixes and turns most other keys away before the search.
class PrefixFinder {
public:
    PrefixFinder(const std::vector<uint64_t>& prefixes, int depth)
        : prefixes_(prefixes), depth_(depth), shift_(64 - depth), table_(kDigits, -1) {
        for (size_t j = 0; j < prefixes.size(); ++j) {
            const uint64_t top = prefixes[j] >> (depth - 16);
            if (top < kDigits) table_[top] = depth == 16 ? static_cast<int32_t>(j) : 0;
        }
    }
    ptrdiff_t operator()(uint64_t k) const {
        const int32_t t = table_[k >> 48];
        if (depth_ == 16 || t < 0) return t;
        return prefix_index(prefixes_, k >> shift_);
    }

private:
    const std::vector<uint64_t>& prefixes_;
    int depth_, shift_;
    std::vector<int32_t> table_;
};

template <typename Emit>
size_t for_each_key(const QuickColumn& col, Emit&& emit) {
    size_t missing = 0;
    for (size_t i = 0; i < col.n; ++i) {
        const double v = col.at(i);
        if (std::isnan(v)) {
            ++missing;
            continue;
        }
        emit(ascending_key(v));
    }
    return missing;
}

}  // namespace

size_t key_histogram(const QuickColumn& col, int depth, const std::vector<uint64_t>& prefixes, int64_t* out) {
    py::gil_scoped_release nogil;
    if (depth == 0) return for_each_key(col, [&](uint64_t k) { ++out[k >> 48]; });
    const int shift = 64 - depth;
    const int digit_shift = 48 - depth;
    // One prefix (the usual case for a few cut points): a compare, no search.
    if (prefixes.size() == 1) {
        const uint64_t p0 = prefixes[0];
        return for_each_key(col, [&](uint64_t k) {
            if ((k >> shift) == p0) ++out[(k >> digit_shift) & 0xffff];
        });
    }
    const PrefixFinder find(prefixes, depth);
    return for_each_key(col, [&](uint64_t k) {
        const ptrdiff_t j = find(k);
        if (j >= 0) ++out[static_cast<size_t>(j) * kDigits + ((k >> digit_shift) & 0xffff)];
    });
}

void key_collect(const QuickColumn& col, int depth, const std::vector<uint64_t>& prefixes,
                 std::vector<uint64_t>& keys, std::vector<int64_t>& counts) {
    py::gil_scoped_release nogil;
    std::vector<uint64_t> got;
    const PrefixFinder find(prefixes, depth);
    for_each_key(col, [&](uint64_t k) {
        if (find(k) >= 0) got.push_back(k);
    });
    std::sort(got.begin(), got.end());
    keys.clear();
    counts.clear();
    for (size_t i = 0; i < got.size();) {
        size_t j = i;
        while (j < got.size() && got[j] == got[i]) ++j;
        keys.push_back(got[i]);
        counts.push_back(static_cast<int64_t>(j - i));
        i = j;
    }
}

namespace {

inline void count_target(int64_t* slot, size_t i, const int64_t* ti, const double* tf) {
    slot[0] += 1;
    if (ti) {
        slot[1] += ti[i] == 1;
        slot[2] += ti[i] == 0;
    } else if (tf) {
        slot[1] += tf[i] == 1.0;
        slot[2] += tf[i] == 0.0;
    }
}

}  // namespace

void quick_bin_counts(const QuickColumn& col, const double* edges, size_t m, bool right, bool include_lowest,
                      const int64_t* target_i, const double* target_f, int64_t* out) {
    py::gil_scoped_release nogil;
    const size_t n = col.n;
    if (m == 0) {
        for (size_t i = 0; i < n; ++i) count_target(out, i, target_i, target_f);
        return;
    }
    // Codes a block at a time (the cut of quick_cut_codes), then the counts.
    constexpr size_t K = 1 << 15;
    std::vector<int64_t> codes(std::min(n, K));
    for (size_t b = 0; b < n; b += K) {
        const size_t e = std::min(n, b + K);
        int64_t* o = codes.data() - b;  // o[i] for i in [b, e)
        if (right)
            cut_part<true>(col, b, e, edges, m, include_lowest, false, o);
        else
            cut_part<false>(col, b, e, edges, m, include_lowest, false, o);
        for (size_t i = b; i < e; ++i) {
            const int64_t c = o[i];
            const size_t bin = c < 0 ? m - 1 : static_cast<size_t>(c);
            count_target(out + 3 * bin, i, target_i, target_f);
        }
    }
}

void code_target_counts(const int64_t* codes, size_t n, size_t ncodes, const int64_t* target_i,
                        const double* target_f, int64_t* out) {
    py::gil_scoped_release nogil;
    for (size_t i = 0; i < n; ++i) {
        const int64_t c = codes[i];
        const size_t bin = (c < 0 || static_cast<size_t>(c) >= ncodes) ? ncodes : static_cast<size_t>(c);
        count_target(out + 3 * bin, i, target_i, target_f);
    }
}

// Bin codes of a block of values: the number of cut points below each value
// (right-closed bins, -inf in the first and +inf in the last), or at or below
// it (`inclusive`, left-closed bins), -1 for NaN.  Branch-free: a few cut
// points are counted for 256 values at a time in float64 counters (one width
// with the values, so the compiler vectorises it); more are found by a search
// without branches.
namespace {

template <bool Inclusive>
__attribute__((optimize("O3"))) void block_codes_t(const double* x, size_t m, const double* c, size_t k,
                                                  int32_t* out) {
    auto below = [](double cj, double v) { return Inclusive ? (cj <= v) : (cj < v); };
    if (k <= 32) {
        constexpr size_t B = 256;
        double cnt[B];
        for (size_t s = 0; s < m; s += B) {
            const size_t len = std::min(B, m - s);
            const double* xs = x + s;
            for (size_t i = 0; i < len; ++i) cnt[i] = 0.0;
            for (size_t j = 0; j < k; ++j) {
                const double cj = c[j];
                for (size_t i = 0; i < len; ++i) cnt[i] += below(cj, xs[i]) ? 1.0 : 0.0;
            }
            for (size_t i = 0; i < len; ++i) out[s + i] = static_cast<int32_t>(cnt[i]);
        }
    } else {
        for (size_t i = 0; i < m; ++i) {
            const double v = x[i];
            const double* base = c;
            size_t len = k;
            while (len > 1) {
                const size_t half = len / 2;
                base = below(base[half], v) ? base + half : base;
                len -= half;
            }
            out[i] = static_cast<int32_t>((base - c) + (below(*base, v) ? 1 : 0));
        }
    }
    for (size_t i = 0; i < m; ++i)
        if (std::isnan(x[i])) out[i] = -1;
}

}  // namespace

void block_codes(const double* x, size_t m, const double* c, size_t k, int32_t* out, bool inclusive) {
    if (inclusive)
        block_codes_t<true>(x, m, c, k, out);
    else
        block_codes_t<false>(x, m, c, k, out);
}

std::vector<size_t> cuts_closing_rows(const int64_t* rows, size_t k, bool right, const std::vector<char>* fixed) {
    size_t first = k + 1, last = 0;
    for (size_t b = 0; b <= k; ++b) {
        if (rows[b] <= 0) continue;
        if (first > k) first = b;
        last = b;
    }
    std::vector<size_t> kept;
    kept.reserve(k);
    for (size_t i = 0; i < k; ++i) {
        const size_t closed = right ? i : i + 1;   // the bin cut i closes
        const bool stays = fixed && i < fixed->size() && (*fixed)[i];
        if (!stays && first <= k && closed > first && closed < last && rows[closed] <= 0) continue;
        kept.push_back(i);
    }
    return kept;
}

}  // namespace vm
