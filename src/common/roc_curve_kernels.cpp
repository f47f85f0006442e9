#include "common/roc_curve_kernels.hpp"

#include "common/parallel.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {


void radix_sort_descending(std::vector<double>& v) {
    const size_t n = v.size();
    if (n < 2) return;
    const size_t T = sort_threads_for(n);
    // Without NaN and -0.0, equal values are equal bit patterns: numpy's
    // sort (on the threads: parts side by side, then merged) reversed is the
    // radix sort's order, at a fraction of its memory traffic, on one thread
    // as on many.
    bool plain = true;
    for (size_t i = 0; i < n; ++i) plain &= !(std::isnan(v[i]) || (v[i] == 0.0 && std::signbit(v[i])));
    if (plain) {
        sort_doubles(v.data(), n, T);
        const size_t P = parts_for(n / 2, T);
        parallel_for(P, T, [&](size_t t) {
            auto [b, e] = part_range(n / 2, P, t);
            for (size_t i = b; i < e; ++i) std::swap(v[i], v[n - 1 - i]);
        });
        return;
    }
    if (T > 1) return radix_sort_descending_parallel(v, T);
    std::vector<uint64_t> a(n), b(n);
    for (size_t i = 0; i < n; ++i) a[i] = descending_key(v[i]);
    // All eight byte histograms in one pass; a byte every key shares needs no pass.
    std::vector<size_t> hist(8 * 256, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint64_t k = a[i];
        for (int p = 0; p < 8; ++p) ++hist[p * 256 + ((k >> (8 * p)) & 0xff)];
    }
    for (int p = 0; p < 8; ++p) {
        size_t* h = &hist[p * 256];
        bool trivial = false;
        for (int d = 0; d < 256; ++d) {
            if (h[d] == n) trivial = true;
            if (h[d] != 0) break;
        }
        if (trivial) continue;
        size_t sum = 0;
        for (int d = 0; d < 256; ++d) {
            const size_t c = h[d];
            h[d] = sum;
            sum += c;
        }
        const int shift = 8 * p;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t k = a[i];
            b[h[(k >> shift) & 0xff]++] = k;
        }
        a.swap(b);
    }
    for (size_t i = 0; i < n; ++i) v[i] = from_descending_key(a[i]);
}

ScoreCounts score_counts_sorted(const std::vector<double>& pos, const std::vector<double>& neg) {
    const size_t np_ = pos.size(), nn = neg.size();
    ScoreCounts c;
    c.values.reserve(np_ + nn);
    c.pos.reserve(np_ + nn);
    c.neg.reserve(np_ + nn);
    size_t i = 0, j = 0;
    while (i < np_ || j < nn) {
        double v;
        if (i < np_ && j < nn) v = pos[i] >= neg[j] ? pos[i] : neg[j];
        else v = i < np_ ? pos[i] : neg[j];
        const size_t i0 = i, j0 = j;
        while (i < np_ && pos[i] == v) ++i;
        while (j < nn && neg[j] == v) ++j;
        c.values.push_back(v);
        c.pos.push_back(static_cast<int64_t>(i - i0));
        c.neg.push_back(static_cast<int64_t>(j - j0));
    }
    return c;
}

ScoreCounts merge_score_counts(const ScoreCounts& a, const ScoreCounts& b) {
    ScoreCounts c;
    const size_t na = a.values.size(), nb = b.values.size();
    c.unlabelled = a.unlabelled || b.unlabelled;
    c.values.reserve(na + nb);
    c.pos.reserve(na + nb);
    c.neg.reserve(na + nb);
    if (c.unlabelled) c.none.reserve(na + nb);
    auto put = [&](double v, int64_t p, int64_t q, int64_t u) {
        c.values.push_back(v);
        c.pos.push_back(p);
        c.neg.push_back(q);
        if (c.unlabelled) c.none.push_back(u);
    };
    size_t i = 0, j = 0;
    while (i < na || j < nb) {
        if (j == nb || (i < na && a.values[i] > b.values[j])) {
            put(a.values[i], a.pos[i], a.neg[i], a.none_at(i));
            ++i;
        } else if (i == na || b.values[j] > a.values[i]) {
            put(b.values[j], b.pos[j], b.neg[j], b.none_at(j));
            ++j;
        } else {
            put(a.values[i], a.pos[i] + b.pos[j], a.neg[i] + b.neg[j], a.none_at(i) + b.none_at(j));
            ++i;
            ++j;
        }
    }
    return c;
}

namespace {

// Walks the curve of a count table in one pass and hands each point to
// emit(fpr, tpr, threshold, pct_at_or_below): the first point at +inf, then
// the corners.  The cumulative counts of three neighbouring scores are all
// a corner needs, so nothing of the table's size is held besides the table.
template <class Emit>
size_t walk_roc_points(const ScoreCounts& c, Emit&& emit) {
    const size_t m = c.values.size();
    if (m == 0) return 0;
    size_t total_pos = 0, total_neg = 0;
    for (size_t k = 0; k < m; ++k) {
        total_pos += static_cast<size_t>(c.pos[k]);
        total_neg += static_cast<size_t>(c.neg[k]);
    }
    const size_t n = total_pos + total_neg;
    const double dn = static_cast<double>(n);
    // scikit-learn's tps and fps at the group's last row: fps = 1 + threshold
    // index - tps, the threshold index being the group's last row.
    const double tps_last = static_cast<double>(total_pos);
    const double fps_last = static_cast<double>(static_cast<int64_t>(n)) - tps_last;
    size_t emitted = 1;
    emit(0.0 / fps_last, 0.0 / tps_last, std::numeric_limits<double>::infinity(), 100.0 * (dn / dn));

    struct Point {
        double tps, fps;
        size_t before;  // rows of the higher scores
    };
    size_t i = 0, j = 0;
    auto next = [&](size_t k) {
        Point p{0.0, 0.0, i + j};
        i += static_cast<size_t>(c.pos[k]);
        j += static_cast<size_t>(c.neg[k]);
        const double t = static_cast<double>(i);
        const int64_t last = static_cast<int64_t>(i + j) - 1;
        p.tps = t;
        p.fps = static_cast<double>(1 + last) - t;
        return p;
    };
    auto put = [&](size_t k, const Point& p) {
        emit(p.fps / fps_last, p.tps / tps_last, c.values[k], 100.0 * (static_cast<double>(n - p.before) / dn));
        ++emitted;
    };
    if (m <= 2) {
        for (size_t k = 0; k < m; ++k) put(k, next(k));
        return emitted;
    }
    // Corners only: a point stays when the second difference of fps or tps
    // is non-zero there (the first and last always stay).
    Point p0 = next(0), p1 = next(1);
    put(0, p0);
    for (size_t k = 0; k + 2 < m; ++k) {
        const Point p2 = next(k + 2);
        const double dfps = (p2.fps - p1.fps) - (p1.fps - p0.fps);
        const double dtps = (p2.tps - p1.tps) - (p1.tps - p0.tps);
        if (dfps != 0.0 || dtps != 0.0) put(k + 1, p1);
        p0 = p1;
        p1 = p2;
    }
    put(m - 1, p1);
    return emitted;
}

}  // namespace

size_t roc_point_count(const ScoreCounts& c) {
    return walk_roc_points(c, [](double, double, double, double) {});
}

void roc_points_into(const ScoreCounts& c, double* fpr, double* tpr, double* thresholds, double* pct_at_or_below) {
    size_t q = 0;
    walk_roc_points(c, [&](double f, double t, double v, double p) {
        fpr[q] = f;
        tpr[q] = t;
        thresholds[q] = v;
        pct_at_or_below[q] = p;
        ++q;
    });
}

ScoreCounts score_counts_of(std::vector<double>& pos, std::vector<double>& neg) {
    radix_sort_descending(pos);
    radix_sort_descending(neg);
    return score_counts_sorted(pos, neg);
}

}  // namespace vm
