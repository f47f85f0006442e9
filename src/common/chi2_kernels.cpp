#include "common/chi2_kernels.hpp"

#include <algorithm>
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

}  // namespace vm
