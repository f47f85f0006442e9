#include "common/roc_curve_kernels.hpp"

#include "common/parallel.hpp"

#include <cstring>
#include <limits>

namespace vm {


void radix_sort_descending(std::vector<double>& v) {
    const size_t n = v.size();
    if (n < 2) return;
    if (threads_for(n) > 1) return radix_sort_descending_parallel(v, threads_for(n));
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
    c.values.reserve(na + nb);
    c.pos.reserve(na + nb);
    c.neg.reserve(na + nb);
    size_t i = 0, j = 0;
    while (i < na || j < nb) {
        if (j == nb || (i < na && a.values[i] > b.values[j])) {
            c.values.push_back(a.values[i]);
            c.pos.push_back(a.pos[i]);
            c.neg.push_back(a.neg[i]);
            ++i;
        } else if (i == na || b.values[j] > a.values[i]) {
            c.values.push_back(b.values[j]);
            c.pos.push_back(b.pos[j]);
            c.neg.push_back(b.neg[j]);
            ++j;
        } else {
            c.values.push_back(a.values[i]);
            c.pos.push_back(a.pos[i] + b.pos[j]);
            c.neg.push_back(a.neg[i] + b.neg[j]);
            ++i;
            ++j;
        }
    }
    return c;
}

RocPoints roc_points_from_counts(const ScoreCounts& c) {
    // One entry per distinct score, descending: the cumulative counts up to
    // and including it (scikit-learn's tps and fps at the group's last row)
    // and the number of rows before it.
    const size_t m = c.values.size();
    RocPoints r;
    if (m == 0) return r;
    // Written once each below: no zero fill first.
    std::unique_ptr<double[]> tps(new double[m]), fps(new double[m]);
    std::unique_ptr<size_t[]> before(new size_t[m]);
    size_t i = 0, j = 0;
    for (size_t k = 0; k < m; ++k) {
        before[k] = i + j;
        i += static_cast<size_t>(c.pos[k]);
        j += static_cast<size_t>(c.neg[k]);
        const double t = static_cast<double>(i);
        // fps = 1 + threshold index - tps, the threshold index being the
        // group's last row.
        const int64_t last = static_cast<int64_t>(i + j) - 1;
        tps[k] = t;
        fps[k] = static_cast<double>(1 + last) - t;
    }
    const size_t n = i + j;

    // Corners only: a point stays when the second difference of fps or tps
    // is non-zero there (the first and last always stay).
    std::vector<size_t> keep;
    keep.reserve(m);
    if (m > 2) {
        keep.push_back(0);
        for (size_t k = 0; k + 2 < m; ++k) {
            const double dfps = (fps[k + 2] - fps[k + 1]) - (fps[k + 1] - fps[k]);
            const double dtps = (tps[k + 2] - tps[k + 1]) - (tps[k + 1] - tps[k]);
            if (dfps != 0.0 || dtps != 0.0) keep.push_back(k + 1);
        }
        keep.push_back(m - 1);
    } else {
        for (size_t k = 0; k < m; ++k) keep.push_back(k);
    }

    const size_t out = keep.size() + 1;
    r.fpr.resize(out);
    r.tpr.resize(out);
    r.thresholds.resize(out);
    r.pct_at_or_below.resize(out);
    const double fps_last = fps[m - 1], tps_last = tps[m - 1];
    const double dn = static_cast<double>(n);
    r.fpr[0] = 0.0 / fps_last;
    r.tpr[0] = 0.0 / tps_last;
    r.thresholds[0] = std::numeric_limits<double>::infinity();
    r.pct_at_or_below[0] = 100.0 * (dn / dn);
    for (size_t q = 0; q < keep.size(); ++q) {
        const size_t k = keep[q];
        r.fpr[q + 1] = fps[k] / fps_last;
        r.tpr[q + 1] = tps[k] / tps_last;
        r.thresholds[q + 1] = c.values[k];
        r.pct_at_or_below[q + 1] = 100.0 * (static_cast<double>(n - before[k]) / dn);
    }
    return r;
}

RocPoints roc_points(std::vector<double>& pos, std::vector<double>& neg) {
    radix_sort_descending(pos);
    radix_sort_descending(neg);
    return roc_points_from_counts(score_counts_sorted(pos, neg));
}

}  // namespace vm
