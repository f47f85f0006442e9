// Per-bin statistics in one native pass over bin codes, and the group codes
// of a pair of object columns (the bin-number and bin-label columns that the
// binning writes), numbered as pandas groupby(sort=True, dropna=False) does.
#pragma once
#include "common/vm.hpp"

#include <cstring>
#include <optional>

namespace vm {

// Group codes of rows keyed by the pair (a[i], b[i]).
struct PairCodes {
    std::vector<int64_t> codes;   // per row, in [0, keys.size())
    std::vector<py::object> a;    // level values of each group, sorted order
    std::vector<py::object> b;
};

// Keys are compared with the interpreter's equality (1 == 1.0); every missing
// value (None, NaN, pd.NA, pd.NaT) is one key that sorts after all others on
// its level.  Groups are numbered in ascending (a, b) order.
PairCodes pair_codes(py::handle a, py::handle b);

// True for None, float NaN (Python or numpy), pd.NA and pd.NaT.
bool is_missing_scalar(py::handle v);

// Neumaier-compensated running sum that still reports infinities and NaN as
// plain addition does.
struct CompensatedSum {
    double s = 0.0, c = 0.0, naive = 0.0;
    void add(double x) {
        naive += x;
        const double t = s + x;
        if (std::fabs(s) >= std::fabs(x)) {
            c += (s - t) + x;
        } else {
            c += (x - t) + s;
        }
        s = t;
    }
    double value() const { return std::isfinite(naive) ? s + c : naive; }
};

// Fixed-point digits: a value scaled to an integer as 32-bit digits in int64
// slots.  Each addition touches a few slots; carries wait for normalise()
// (a slot takes 2^30 additions before it must be normalised).
using u128 = unsigned __int128;

// Adds sign * v * 2^shift to the digits d (v < 2^117, shift + 117 within d).
inline void fixed_add(int64_t* d, int sign, u128 v, int shift) {
    const int k = shift >> 5;
    const int r = shift & 31;
    const uint64_t lo = static_cast<uint64_t>(v), hi = static_cast<uint64_t>(v >> 64);
    const u128 a = static_cast<u128>(lo) << r;   // < 2^96
    const int64_t m = 0xffffffff;
    const int64_t a0 = static_cast<int64_t>(a & m), a1 = static_cast<int64_t>((a >> 32) & m),
                  a2 = static_cast<int64_t>(a >> 64);
    if (sign > 0) {
        d[k] += a0, d[k + 1] += a1, d[k + 2] += a2;
    } else {
        d[k] -= a0, d[k + 1] -= a1, d[k + 2] -= a2;
    }
    if (hi) {
        const u128 b = static_cast<u128>(hi) << r;   // at digit k + 2
        const int64_t b0 = static_cast<int64_t>(b & m), b1 = static_cast<int64_t>((b >> 32) & m),
                      b2 = static_cast<int64_t>(b >> 64);
        if (sign > 0) {
            d[k + 2] += b0, d[k + 3] += b1, d[k + 4] += b2;
        } else {
            d[k + 2] -= b0, d[k + 3] -= b1, d[k + 4] -= b2;
        }
    }
}

// Carries moved up so every digit but the last is in [0, 2^32); the last
// keeps the sign.
inline void fixed_normalise(int64_t* d, int nd) {
    int64_t c = 0;
    for (int k = 0; k < nd; ++k) {
        const int64_t v = d[k] + c;
        d[k] = v & 0xffffffff;
        c = v >> 32;   // arithmetic shift: floor division
    }
    d[nd - 1] += c * (int64_t(1) << 32);
}

// The exact value of sign * (normalised digits of nd digits, units of
// 2^-1074) / den (den > 0), rounded once to nearest-even at `prec` bits with
// no bit below 2^(min_exp): the double for (53, -1074), the float32 value
// for (24, -149).  +-inf beyond `max_exp` (1024 or 128).
double fixed_quotient(const int64_t* d, int nd, uint64_t den, int prec, int min_exp, int max_exp);

// Exact running sum: every finite double is an integer multiple of 2^-1074,
// so the finite values are added as integers (scaled by 2^1074) in a
// fixed-point accumulator wide enough for any double and 2^63 additions;
// infinities and NaN are flagged.  The cost of an addition does not depend
// on the values, and two sums merge exactly, so parts of a column summed
// apart (threads, dask partitions) give the same value as one pass.
// value() is the correctly rounded total (math.fsum's rounding; +-inf when
// the finite total leaves the double range).
struct ExactSum {
    static constexpr int kDigits = 68;   // 2176 bits: 2^(1024+1074) * 2^63
    int64_t d[kDigits] = {};
    uint32_t since_normalise = 0;
    bool nan = false, pos_inf = false, neg_inf = false;

    // Adds x * k exactly (k rows of the value x).
    void add_times(double x, uint64_t k) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const int field = static_cast<int>((bits >> 52) & 0x7ff);
        if (field == 0x7ff) {
            if (k == 0) return;
            if (bits & ((uint64_t(1) << 52) - 1)) nan = true;
            else if (bits >> 63) neg_inf = true;
            else pos_inf = true;
            return;
        }
        uint64_t mant = bits & ((uint64_t(1) << 52) - 1);
        if (field) mant |= uint64_t(1) << 52;
        if (mant == 0 || k == 0) return;
        fixed_add(d, (bits >> 63) ? -1 : 1, static_cast<u128>(mant) * k, (field ? field : 1) - 1);
        if (++since_normalise == (1u << 29)) {
            fixed_normalise(d, kDigits);
            since_normalise = 0;
        }
    }
    // One value: its 53-bit significand lands in three digits.
    void add(double x) {
        if (add_unchecked(x) && ++since_normalise == (1u << 29)) normalise();
    }
    // add() without the count towards the next normalisation: a caller that
    // adds at most kUncheckedRun values before calling normalise() saves the
    // count.  True when a value went into the digits.
    static constexpr uint32_t kUncheckedRun = 1u << 29;
    __attribute__((always_inline)) bool add_unchecked(double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const int field = static_cast<int>((bits >> 52) & 0x7ff);
        if (field == 0x7ff) {
            add_times(x, 1);
            return false;
        }
        uint64_t mant = bits & ((uint64_t(1) << 52) - 1);
        if (field) mant |= uint64_t(1) << 52;
        else if (mant == 0) return false;
        const int e = field ? field - 1 : 0;
        const u128 a = static_cast<u128>(mant) << (e & 31);
        const uint64_t lo = static_cast<uint64_t>(a);
        // Two's complement of each digit when the value is negative.
        const int64_t neg = -static_cast<int64_t>(bits >> 63);
        int64_t* t = d + (e >> 5);
        t[0] += (static_cast<int64_t>(lo & 0xffffffff) ^ neg) - neg;
        t[1] += (static_cast<int64_t>(lo >> 32) ^ neg) - neg;
        t[2] += (static_cast<int64_t>(a >> 64) ^ neg) - neg;
        return true;
    }
    void normalise() {
        fixed_normalise(d, kDigits);
        since_normalise = 0;
    }
    // An integer total, exactly: three 32-bit pieces of its magnitude, each
    // a double as it stands.
    void add_integer(__int128 v) {
        const bool negative = v < 0;
        unsigned __int128 u = negative ? static_cast<unsigned __int128>(-(v + 1)) + 1 : static_cast<unsigned __int128>(v);
        for (int k = 0; k < 4 && u != 0; ++k, u >>= 32) {
            const double piece = std::ldexp(static_cast<double>(static_cast<uint64_t>(u & 0xffffffffu)), 32 * k);
            add(negative ? -piece : piece);
        }
    }
    void merge(const ExactSum& o) {
        ExactSum t = o;
        fixed_normalise(t.d, kDigits);
        fixed_normalise(d, kDigits);
        for (int k = 0; k < kDigits; ++k) d[k] += t.d[k];
        since_normalise = 1;
        nan = nan || o.nan;
        pos_inf = pos_inf || o.pos_inf;
        neg_inf = neg_inf || o.neg_inf;
    }
    // The exact total divided by den, rounded once to a double (prec 53) or
    // to a float32 value (prec 24, returned as the double it is).
    double quotient(uint64_t den, bool float32 = false) const {
        const double inf = std::numeric_limits<double>::infinity();
        if (nan || (pos_inf && neg_inf)) return std::numeric_limits<double>::quiet_NaN();
        if (pos_inf) return inf;
        if (neg_inf) return -inf;
        int64_t t[kDigits];
        std::memcpy(t, d, sizeof t);
        fixed_normalise(t, kDigits);
        return float32 ? fixed_quotient(t, kDigits, den, 24, -149, 128) : fixed_quotient(t, kDigits, den, 53, -1074, 1024);
    }
    double value() const { return quotient(1); }
};

// A front for a run of additions into one ExactSum: the values whose digits
// start at the same place as the last one's (the values of one range, as a
// bin's scores mostly are) add up in one 128-bit integer, handed to the
// digits when the place changes and by flush().  At most
// ExactSum::kUncheckedRun additions between flush() and the sum's
// normalise().
struct ExactSumFront {
    int block = -1;
    __int128 acc = 0;
    __attribute__((always_inline)) void add(ExactSum& s, double x) {
        uint64_t bits;
        std::memcpy(&bits, &x, sizeof bits);
        const int field = static_cast<int>((bits >> 52) & 0x7ff);
        if (field == 0x7ff) {
            s.add_unchecked(x);  // only flags
            return;
        }
        uint64_t mant = bits & ((uint64_t(1) << 52) - 1);
        if (field) mant |= uint64_t(1) << 52;
        else if (mant == 0) return;
        const int e = field ? field - 1 : 0;
        const int b = e >> 5;
        const __int128 a = static_cast<__int128>(static_cast<u128>(mant) << (e & 31));
        if (b != block) {
            flush(s);
            block = b;
        }
        acc += (bits >> 63) ? -a : a;
    }
    // The accumulator into the digits at `block` (32-bit pieces, the last
    // one signed: their sum is the accumulator).
    void flush(ExactSum& s) {
        if (block < 0) return;
        __int128 v = acc;
        int64_t* t = s.d + block;
        for (int k = 0; k < 3; ++k) {
            t[k] += static_cast<int64_t>(v & 0xffffffff);
            v >>= 32;
        }
        t[3] += static_cast<int64_t>(v);
        acc = 0;
        block = -1;
    }
};

struct BinStats {
    std::vector<int64_t> n;          // rows
    std::vector<int64_t> score_n;    // non-missing scores
    std::vector<double> score_sum;   // exact (correctly rounded) sum of non-missing scores
    std::vector<ExactSum> score_exact;  // the exact sums themselves
    std::vector<double> score_min;   // NaN when the bin has no score
    std::vector<double> score_max;
    std::vector<int64_t> unique;     // distinct non-missing scores (-0.0 == 0.0)
    std::vector<int64_t> target_n;   // non-missing targets
    std::vector<int64_t> n_one;      // targets equal to 1
    std::vector<int64_t> n_zero;     // targets equal to 0
    std::vector<double> target_sum;  // exact (correctly rounded) sum of non-missing targets
};

// True when `values` (an array, Series or dask Series) holds float32.
bool is_float32_column(const py::object& values);

// A bin's mean score: the exact mean rounded once (to float32 when the
// scores are float32, returned as the double it is); NaN without a score.
double mean_score(const BinStats& st, size_t g, bool float32);

// One pass over `codes` (values outside [0, ngroups) are skipped).  Sums are
// exact (ExactSum): the same value however the rows are split, so a sum over
// dask partitions equals the one-pass sum bit for bit.  `unique` is filled only when count_unique is true.
BinStats bin_stats(const int64_t* codes, const double* score, const double* target, size_t n, size_t ngroups,
                   bool count_unique);
// The same with an integer target read as it is (no float64 copy).
BinStats bin_stats(const int64_t* codes, const double* score, const int64_t* target, size_t n, size_t ngroups,
                   bool count_unique);

// A numeric column's values without a copy when they are int64 (no missing
// values possible), else as float_column gives them.
struct TargetColumn {
    bool is_int64 = false;
    py::array_t<double> as_double;    // unless the column is int64
    py::array_t<int64_t> as_int64;    // an int64 column
    size_t size() const { return static_cast<size_t>(is_int64 ? as_int64.shape(0) : as_double.shape(0)); }
};
TargetColumn target_column(py::handle series);

// A column of a frame as a contiguous float64 array, missing values as NaN.
py::array_t<double> float_column(py::handle series);

// The values of a plain float64 column (a pandas Series over a numpy float64
// array) without a copy; nothing for any other column.
std::optional<py::array_t<double>> plain_float64(py::handle series);

}  // namespace vm
