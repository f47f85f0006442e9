#include "common/chi2_kernels.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <limits>

namespace vm {

double chi2_2x2(double a, double b, double c, double d, double offset) {
    const double o00 = a + offset, o01 = b + offset, o10 = c + offset, o11 = d + offset;
    // The table comes from two rows of a pivot frame, which numpy holds
    // column by column: the grand total runs in that memory order, while the
    // expected table (built by broadcasting) and the terms are row-major.
    const double r0 = o00 + o01, r1 = o10 + o11;
    const double k0 = o00 + o10, k1 = o01 + o11;
    const double total = ((o00 + o10) + o01) + o11;
    const double e00 = (r0 * k0) / total, e01 = (r0 * k1) / total;
    const double e10 = (r1 * k0) / total, e11 = (r1 * k1) / total;
    const double t00 = (o00 - e00) * (o00 - e00) / e00;
    const double t01 = (o01 - e01) * (o01 - e01) / e01;
    const double t10 = (o10 - e10) * (o10 - e10) / e10;
    const double t11 = (o11 - e11) * (o11 - e11) / e11;
    return ((t00 + t01) + t10) + t11;
}

void ChiMergeTable::refresh(size_t i) {
    if (i + 1 < size()) {
        chisq[i] = chi2_2x2(c0[i], c1[i], c0[i + 1], c1[i + 1], offset);
        tr_diff[i] = tr[i + 1] - tr[i];
    } else {
        chisq[i] = std::numeric_limits<double>::infinity();
        tr_diff[i] = 0.0;
    }
}

void ChiMergeTable::compute_stats() {
    chisq.assign(size(), 0.0);
    tr_diff.assign(size(), 0.0);
    for (size_t i = 0; i < size(); ++i) refresh(i);
    has_stats = true;
}

void ChiMergeTable::merge_range(size_t lo, size_t hi) {
    if (hi <= lo || hi >= size()) return;
    for (size_t k = lo + 1; k <= hi; ++k) {
        c0[lo] += c0[k];
        c1[lo] += c1[k];
        n[lo] += n[k];
    }
    tr[lo] = c1[lo] / n[lo];
    const auto first = static_cast<std::ptrdiff_t>(lo + 1), last = static_cast<std::ptrdiff_t>(hi + 1);
    c0.erase(c0.begin() + first, c0.begin() + last);
    c1.erase(c1.begin() + first, c1.begin() + last);
    n.erase(n.begin() + first, n.begin() + last);
    tr.erase(tr.begin() + first, tr.begin() + last);
    origin.erase(origin.begin() + first, origin.begin() + last);
    if (has_stats) {
        chisq.erase(chisq.begin() + first, chisq.begin() + last);
        tr_diff.erase(tr_diff.begin() + first, tr_diff.begin() + last);
        refresh(lo);
        if (lo > 0) refresh(lo - 1);
    }
}

size_t chimerge_argmin_chisq(const ChiMergeTable& t) {
    size_t best = 0;
    for (size_t i = 1; i < t.size(); ++i)
        if (t.chisq[i] < t.chisq[best]) best = i;
    return best;
}

size_t chimerge_size_loop(ChiMergeTable& t, double max_bins, double min_cnt) {
    if (!(max_bins >= 1.0)) max_bins = 1.0;
    size_t rounds = 0;
    while (t.size() > 1) {
        size_t small = t.size();
        for (size_t i = 0; i < t.size(); ++i)
            if (t.n[i] < min_cnt) {
                small = i;
                break;
            }
        if (!(static_cast<double>(t.size()) > max_bins) && small == t.size()) break;
        ++rounds;
        size_t i, partner;
        if (small < t.size()) {
            i = small;
            if (i == 0) {
                partner = 1;
            } else if (i + 1 == t.size()) {
                partner = i - 1;
            } else {
                partner = (std::fabs(t.tr_diff[i - 1]) <= std::fabs(t.tr_diff[i])) ? i - 1 : i + 1;
            }
        } else {
            i = chimerge_argmin_chisq(t);
            if (i + 1 >= t.size()) i = t.size() - 2;  // only +inf left: merge the last pair
            partner = i + 1;
        }
        t.merge_range(std::min(i, partner), std::max(i, partner));
    }
    return rounds;
}

size_t chimerge_chi2_loop(ChiMergeTable& t, double threshold) {
    size_t rounds = 0;
    while (t.size() > 1) {
        const size_t i = chimerge_argmin_chisq(t);
        if (!(t.chisq[i] <= threshold) || i + 1 >= t.size()) break;
        ++rounds;
        t.merge_range(i, i + 1);
    }
    return rounds;
}

namespace {

// Number of edges at or below each of B values: a branchless upper bound
// (the step is a multiply, not a select), B searches interleaved so their
// loads overlap.
template <int B>
inline void upper_bounds(const double* e, size_t m, const double* x, size_t* ids) {
    size_t pos[B];
    for (int k = 0; k < B; ++k) pos[k] = 0;
    size_t len = m;
    while (len > 1) {
        const size_t half = len / 2;
        for (int k = 0; k < B; ++k) pos[k] += static_cast<size_t>(e[pos[k] + half] <= x[k]) * half;
        len -= half;
    }
    for (int k = 0; k < B; ++k) ids[k] = pos[k] + static_cast<size_t>(e[pos[k]] <= x[k]);
}

// Codes through a grid over the inner edges' range: the grid cell of a value
// gives the bin of the cell's lower end, one comparison moves to the next
// bin, and the answer is checked against its two edges; a value it misses
// (a cell holding several edges, a cell boundary rounded the other way)
// takes the binary search, as does every value when the edges have no
// finite range.
// With Fill, a NaN value counts as `fill`.
template <bool Fill, typename Visit>
inline void for_each_code(const double* x, size_t n, const double* e, size_t m, double fill, Visit&& visit) {
    auto load = [&](size_t i) {
        const double v = x[i];
        if constexpr (Fill) return std::isnan(v) ? fill : v;
        return v;
    };
    const size_t nb = m > 0 ? m - 1 : 0;  // bins
    // The grid spans the finite edges less a few far ones (special values
    // such as -999999, a long tail): while one gap holds more than half the
    // span, the edges beyond it on the side with fewer edges are left out.
    // Rows outside the grid take the binary search.
    double lo = 0.0, hi = 0.0;
    {
        size_t f0 = 0, f1 = m;
        while (f0 < m && !std::isfinite(e[f0])) ++f0;
        while (f1 > f0 && !std::isfinite(e[f1 - 1])) --f1;
        for (int round = 0; round < 8 && f1 - f0 >= 3; ++round) {
            size_t g = f0;
            for (size_t k = f0 + 1; k + 1 < f1; ++k)
                if (e[k + 1] - e[k] > e[g + 1] - e[g]) g = k;
            if (!(e[g + 1] - e[g] > 0.5 * (e[f1 - 1] - e[f0]))) break;
            if (g + 1 - f0 < f1 - (g + 1)) f0 = g + 1;
            else f1 = g + 1;
        }
        if (f1 - f0 >= 2) {
            lo = e[f0];
            hi = e[f1 - 1];
        }
    }
    const size_t cells = std::min<size_t>(64 * m, std::max<size_t>(m, size_t{1} << 16));
    const double scale = static_cast<double>(cells) / (hi - lo);
    if (m < 4 || !(hi > lo && std::isfinite(lo) && std::isfinite(hi) && std::isfinite(scale) && scale > 0.0)) {
        constexpr int B = 8;
        size_t ids[B];
        double buf[B];
        size_t i = 0;
        for (; i + B <= n; i += B) {
            for (int k = 0; k < B; ++k) buf[k] = load(i + k);
            upper_bounds<B>(e, m, buf, ids);
            for (int k = 0; k < B; ++k) visit(i + k, static_cast<int32_t>(ids[k]) - 1);
        }
        for (; i < n; ++i) {
            buf[0] = load(i);
            upper_bounds<1>(e, m, buf, ids);
            visit(i, static_cast<int32_t>(ids[0]) - 1);
        }
        return;
    }
    auto cell_of = [&](double v) -> size_t {
        const double t = (v - lo) * scale;
        if (!(t > 0.0)) return 0;
        if (t >= static_cast<double>(cells - 1)) return cells - 1;
        return static_cast<size_t>(t);
    };
    auto code_of = [&](double v) -> size_t {
        return static_cast<size_t>(std::upper_bound(e, e + m, v) - e) - 1;
    };
    std::vector<uint32_t> first(cells + 1);
    for (size_t c = 0; c <= cells; ++c) {
        const double v = lo + static_cast<double>(c) / scale;
        first[c] = static_cast<uint32_t>(std::min(code_of(v), nb - 1));
    }
    // A missing value takes the fill value's bin without a branch: it is
    // searched as `lo` (found at once) and its bin replaced.
    const size_t fill_code = Fill ? static_cast<size_t>(std::max<std::ptrdiff_t>(
                                        0, (std::upper_bound(e, e + m, fill) - e) - 1))
                                  : 0;
    for (size_t i = 0; i < n; ++i) {
        double v = x[i];
        bool missing = false;
        if constexpr (Fill) {
            missing = std::isnan(v);
            v = missing ? lo : v;
        }
        // e[h + 1] exists for every bin h (the last edge closes the last bin).
        size_t h = first[cell_of(v)];
        h += static_cast<size_t>(e[h + 1] <= v);
        if (!(e[h] <= v && v < e[h + 1])) {
            size_t id;
            upper_bounds<1>(e, m, &v, &id);
            h = id - 1;
        }
        if constexpr (Fill) h = missing ? fill_code : h;
        visit(i, static_cast<int32_t>(h));
    }
}

}  // namespace

void left_closed_codes(const double* x, size_t n, const double* e, size_t m, double nan_fill, int32_t* codes) {
    auto put = [&](size_t i, int32_t c) { codes[i] = c; };
    if (std::isnan(nan_fill)) for_each_code<false>(x, n, e, m, nan_fill, put);
    else for_each_code<true>(x, n, e, m, nan_fill, put);
}

namespace {

inline bool is_nan(double v) { return std::isnan(v); }
inline bool is_nan(int64_t) { return false; }

template <bool Fill, typename T>
bool codes_counts(const double* x, size_t n, const double* e, size_t m, double fill, const T* y, int32_t* codes,
                  double* c0, double* c1) {
    // Integer counts per bin, target 1 in the odd slot, added without a branch.
    std::vector<uint64_t> cnt(2 * (m > 0 ? m - 1 : 0), 0);
    bool plain = true;
    for_each_code<Fill>(x, n, e, m, fill, [&](size_t i, int32_t c) {
        codes[i] = c;
        const T v = y[i];
        const bool one = v == T(1), zero = v == T(0);
        cnt[2 * static_cast<size_t>(c) + one] += static_cast<uint64_t>(one || zero);
        plain &= (one || zero || is_nan(v));
    });
    for (size_t k = 0; k + 1 < m; ++k) {
        c0[k] += static_cast<double>(cnt[2 * k]);
        c1[k] += static_cast<double>(cnt[2 * k + 1]);
    }
    return plain;
}

template <typename T>
bool codes_counts_any(const double* x, size_t n, const double* e, size_t m, double fill, const T* y, int32_t* codes,
                      double* c0, double* c1) {
    if (std::isnan(fill)) return codes_counts<false>(x, n, e, m, fill, y, codes, c0, c1);
    return codes_counts<true>(x, n, e, m, fill, y, codes, c0, c1);
}

}  // namespace

bool left_closed_codes_counts(const double* x, size_t n, const double* e, size_t m, double nan_fill, const double* y,
                              int32_t* codes, double* c0, double* c1) {
    return codes_counts_any(x, n, e, m, nan_fill, y, codes, c0, c1);
}

bool left_closed_codes_counts(const double* x, size_t n, const double* e, size_t m, double nan_fill, const int64_t* y,
                              int32_t* codes, double* c0, double* c1) {
    return codes_counts_any(x, n, e, m, nan_fill, y, codes, c0, c1);
}

void sorted_bin_counts(const double* sorted, size_t n, const double* e, size_t m, size_t* counts) {
    if (m < 2) return;
    size_t prev = static_cast<size_t>(std::lower_bound(sorted, sorted + n, e[0]) - sorted);
    for (size_t k = 0; k + 1 < m; ++k) {
        const size_t next = static_cast<size_t>(std::lower_bound(sorted, sorted + n, e[k + 1]) - sorted);
        counts[k] = next - prev;
        prev = next;
    }
}

size_t sorted_distinct(const double* sorted, size_t n, size_t cap) {
    if (n == 0) return 0;
    size_t d = 1;
    // In blocks, so a cap reached early ends the count.
    for (size_t i = 1; i < n && d < cap;) {
        const size_t end = std::min(n, i + 4096);
        for (; i < end; ++i) d += (sorted[i] != sorted[i - 1]) ? 1 : 0;
    }
    return std::min(d, cap);
}

}  // namespace vm
