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

RocPoints roc_points(std::vector<double>& pos, std::vector<double>& neg) {
    radix_sort_descending(pos);
    radix_sort_descending(neg);
    const size_t np_ = pos.size(), nn = neg.size(), n = np_ + nn;

    // One entry per distinct score, descending: the cumulative counts up to
    // and including it (scikit-learn's tps and fps at the group's last row)
    // and the number of rows before it.
    std::vector<double> tps, fps, thr;
    std::vector<size_t> before;
    tps.reserve(n);
    fps.reserve(n);
    thr.reserve(n);
    before.reserve(n);
    size_t i = 0, j = 0;
    while (i < np_ || j < nn) {
        double v;
        if (i < np_ && j < nn) v = pos[i] >= neg[j] ? pos[i] : neg[j];
        else v = i < np_ ? pos[i] : neg[j];
        before.push_back(i + j);
        while (i < np_ && pos[i] == v) ++i;
        while (j < nn && neg[j] == v) ++j;
        const double t = static_cast<double>(i);
        // fps = 1 + threshold index - tps, the threshold index being the
        // group's last row.
        const int64_t last = static_cast<int64_t>(i + j) - 1;
        tps.push_back(t);
        fps.push_back(static_cast<double>(1 + last) - t);
        thr.push_back(v);
    }

    // Corners only: a point stays when the second difference of fps or tps
    // is non-zero there (the first and last always stay).
    const size_t m = tps.size();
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

    RocPoints r;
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
        r.thresholds[q + 1] = thr[k];
        r.pct_at_or_below[q + 1] = 100.0 * (static_cast<double>(n - before[k]) / dn);
    }
    return r;
}

}  // namespace vm
