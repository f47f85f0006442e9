#include "common/bin_stats.hpp"

#include "common/boundary.hpp"
#include "common/parallel.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>
#include <unordered_map>

namespace vm {

double fixed_quotient(const int64_t* d, int nd, uint64_t den, int prec, int min_exp, int max_exp) {
    std::vector<int64_t> q(d, d + nd);
    const bool negative = q[static_cast<size_t>(nd - 1)] < 0;
    if (negative) {
        for (auto& v : q) v = -v;
        fixed_normalise(q.data(), nd);
    }
    // Long division of the magnitude by den, digit by digit from the top.
    u128 rem = 0;
    for (int k = nd; k-- > 0;) {
        const u128 cur = (rem << 32) | static_cast<uint64_t>(q[static_cast<size_t>(k)]);
        q[static_cast<size_t>(k)] = static_cast<int64_t>(cur / den);
        rem = cur % den;
    }
    int h = nd - 1;
    while (h >= 0 && q[static_cast<size_t>(h)] == 0) --h;
    const int len = h < 0 ? 0 : 32 * h + (64 - __builtin_clzll(static_cast<uint64_t>(q[static_cast<size_t>(h)])));
    // Bits below `unit` are dropped (units of 2^-1074 in q).
    const int unit = min_exp + 1074;
    const int s = std::max(len - prec, unit);
    auto bits = [&](int from, int n) -> uint64_t {   // bits [from, from + n) of q, n <= 64 - 31
        const int w = from >> 5, off = from & 31;
        u128 acc = 0;
        for (int j = 2; j >= 0; --j) {
            const int i = w + j;
            acc = (acc << 32) | (i < nd ? static_cast<uint64_t>(q[static_cast<size_t>(i)]) : 0u);
        }
        return static_cast<uint64_t>((acc >> off) & ((u128(1) << n) - 1));
    };
    auto any_below = [&](int pos) {   // a set bit of q below pos, or a remainder
        if (rem != 0) return true;
        const int w = pos >> 5, off = pos & 31;
        for (int i = 0; i < w && i < nd; ++i)
            if (q[static_cast<size_t>(i)] != 0) return true;
        return w < nd && off > 0 && (static_cast<uint64_t>(q[static_cast<size_t>(w)]) & ((uint64_t(1) << off) - 1)) != 0;
    };
    uint64_t top = s < len ? bits(s, std::min(prec, len - s)) : 0;
    bool up;
    if (s == 0) {
        // Every bit of q is kept: the remainder decides.
        const u128 twice = rem * 2;
        up = twice > den || (twice == den && (top & 1));
    } else {
        const bool half = ((s - 1) >> 5) < nd && ((static_cast<uint64_t>(q[static_cast<size_t>((s - 1) >> 5)]) >> ((s - 1) & 31)) & 1);
        up = half && (any_below(s - 1) || (top & 1));
    }
    if (up) ++top;
    double r = std::ldexp(static_cast<double>(top), s - 1074);
    if (r >= std::ldexp(1.0, max_exp)) r = std::numeric_limits<double>::infinity();
    if (r == 0.0) return 0.0;
    return negative ? -r : r;
}


namespace {

struct PtrPairHash {
    size_t operator()(const std::pair<PyObject*, PyObject*>& p) const {
        const auto x = reinterpret_cast<uintptr_t>(p.first);
        const auto y = reinterpret_cast<uintptr_t>(p.second);
        return std::hash<uintptr_t>()(x * 0x9E3779B97F4A7C15ull ^ (y + 0x632BE59BD9B4E019ull + (x << 6)));
    }
};

PyObject* cached(const char* mod, const char* name, py::object& slot) {
    if (!slot) slot = py::module_::import(mod).attr(name);
    return slot.ptr();
}

py::object g_na, g_nat, g_np_floating;

// Equality of two non-missing keys with the interpreter's rules.
bool keys_equal(PyObject* x, PyObject* y) {
    if (x == y) return true;
    const int r = PyObject_RichCompareBool(x, y, Py_EQ);
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

// -1, 0, 1 with missing values last.
int key_cmp(PyObject* x, PyObject* y) {
    const bool mx = is_missing_scalar(x), my = is_missing_scalar(y);
    if (mx || my) return mx == my ? 0 : (mx ? 1 : -1);
    if (x == y) return 0;
    int r = PyObject_RichCompareBool(x, y, Py_LT);
    if (r < 0) throw py::error_already_set();
    if (r) return -1;
    r = PyObject_RichCompareBool(y, x, Py_LT);
    if (r < 0) throw py::error_already_set();
    return r ? 1 : 0;
}

Py_hash_t key_hash(PyObject* v) {
    if (is_missing_scalar(v)) return 0x5bd1e995;
    const Py_hash_t h = PyObject_Hash(v);
    if (h == -1 && PyErr_Occurred()) throw py::error_already_set();
    return h;
}

// The key column as a contiguous object array.
py::array object_view(py::handle v, py::ssize_t expected_len = -1) {
    return c_view(v, "key column", "pair_codes", expected_len, py::dtype("O"));
}

inline uint64_t mix64(uint64_t x) {
    x ^= x >> 30;
    x *= 0xbf58476d1ce4e5b9ull;
    x ^= x >> 27;
    x *= 0x94d049bb133111ebull;
    x ^= x >> 31;
    return x;
}

// Open-addressing set of float64 bit patterns; NaN never enters, so the
// canonical NaN pattern marks an empty slot.
class DoubleSet {
public:
    static constexpr uint64_t kEmpty = 0x7ff8000000000000ull;
    void insert(double v) {
        if (v == 0.0) v = 0.0;  // -0.0 and 0.0 are one value
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        if ((size_ + 1) * 2 > slots_.size()) grow();
        if (put(bits)) ++size_;
    }
    int64_t size() const { return static_cast<int64_t>(size_); }

private:
    bool put(uint64_t bits) {
        const size_t mask = slots_.size() - 1;
        size_t i = mix64(bits) & mask;
        while (true) {
            if (slots_[i] == kEmpty) {
                slots_[i] = bits;
                return true;
            }
            if (slots_[i] == bits) return false;
            i = (i + 1) & mask;
        }
    }
    void grow() {
        std::vector<uint64_t> old;
        old.swap(slots_);
        slots_.assign(old.empty() ? 64 : old.size() * 2, kEmpty);
        for (uint64_t b : old) {
            if (b != kEmpty) put(b);
        }
    }
    std::vector<uint64_t> slots_;
    size_t size_ = 0;
};


// Distinct non-missing scores per bin.  When the bins' score ranges are
// disjoint (the case for any binning by value), every score in a bin's
// [min, max] belongs to that bin, so one sort of all scores (numpy's, which
// is vectorised) and a scan of each range answer it; otherwise a hash set
// per bin does.
void count_distinct(const int64_t* codes, const double* score, size_t n, BinStats& st) {
    const size_t G = st.n.size();
    std::vector<size_t> by_min;
    for (size_t g = 0; g < G; ++g) {
        if (st.score_n[g] > 0) by_min.push_back(g);
    }
    std::sort(by_min.begin(), by_min.end(), [&](size_t a, size_t b) { return st.score_min[a] < st.score_min[b]; });
    bool disjoint = true;
    for (size_t k = 1; k < by_min.size(); ++k) {
        if (!(st.score_max[by_min[k - 1]] < st.score_min[by_min[k]])) disjoint = false;
    }
    if (disjoint) {
        // The non-missing scores in parts sorted by numpy's sort side by
        // side; each bin's range is then walked through the parts at once.
        prepare_sort();
        // The non-missing scores packed without a branch (the write index
        // advances past a score only).
        std::vector<double> sorted(n + 1);
        size_t valid = 0;
        {
            double* buf = sorted.data();
            const double* sc = score;
            for (size_t i = 0; i < n; ++i) {
                const double v = sc[i];
                buf[valid] = v;
                valid += v == v;
            }
        }
        sorted.resize(valid);
        const size_t T = sort_threads_for(valid);
        py::gil_scoped_release nogil;
        // One sorted array (parts sorted side by side, then merged): each
        // bin's range is then one scan.  Counting across unmerged parts
        // compared every part's head for every value, more work than the
        // merge on any thread count.
        sort_doubles(sorted.data(), valid, T);
        const double* const sb = sorted.data();
        const double* const se = sb + valid;
        parallel_for(by_min.size(), pass_threads_for(valid), [&](size_t k) {
            const size_t g = by_min[k];
            const double* at = std::lower_bound(sb, se, st.score_min[g]);
            const double* end = std::upper_bound(at, se, st.score_max[g]);
            // -0.0 and 0.0 are one value, as == has it.
            int64_t d = at < end ? 1 : 0;
            for (const double* p = at + 1; p < end; ++p) d += !(*p == p[-1]);
            st.unique[g] = d;
        });
        return;
    }
    std::vector<DoubleSet> sets(G);
    for (size_t i = 0; i < n; ++i) {
        const int64_t c = codes[i];
        if (c < 0 || static_cast<size_t>(c) >= G || std::isnan(score[i])) continue;
        sets[static_cast<size_t>(c)].insert(score[i]);
    }
    for (size_t g = 0; g < G; ++g) st.unique[g] = sets[g].size();
}

}  // namespace

bool is_missing_scalar(py::handle h) {
    PyObject* v = h.ptr();
    if (v == Py_None) return true;
    if (PyFloat_Check(v)) return std::isnan(PyFloat_AS_DOUBLE(v));
    if (v == cached("pandas", "NA", g_na) || v == cached("pandas", "NaT", g_nat)) return true;
    if (PyLong_Check(v) || PyUnicode_Check(v)) return false;
    const int r = PyObject_IsInstance(v, cached("numpy", "floating", g_np_floating));
    if (r < 0) throw py::error_already_set();
    if (r) {
        const double d = PyFloat_AsDouble(v);
        if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
        return std::isnan(d);
    }
    return false;
}

PairCodes pair_codes(py::handle a_obj, py::handle b_obj) {
    py::array a = object_view(a_obj);
    py::array b = object_view(b_obj, a.shape(0));
    const py::ssize_t n = a.shape(0);
    const auto* pa = static_cast<PyObject* const*>(a.data());
    const auto* pb = static_cast<PyObject* const*>(b.data());

    PairCodes out;
    out.codes.resize(static_cast<size_t>(n));
    std::vector<py::object> ka, kb;
    std::unordered_map<std::pair<PyObject*, PyObject*>, int64_t, PtrPairHash> fast;
    std::unordered_map<Py_hash_t, std::vector<int64_t>> slow;
    constexpr size_t kFastCap = size_t(1) << 16;
    // Binned columns hold a handful of shared objects: a small direct-mapped
    // cache of pointer pairs answers almost every row.
    struct Slot {
        PyObject* x = nullptr;
        PyObject* y = nullptr;
        int64_t gid = 0;
    };
    constexpr size_t kDirect = 256;
    std::vector<Slot> direct(kDirect);

    // The direct cache's slot of a pointer pair (one multiply: the slot only
    // places the pair in the cache, every group is checked by value below).
    auto slot_of = [](PyObject* x, PyObject* y) {
        return ((reinterpret_cast<uintptr_t>(x) ^ (reinterpret_cast<uintptr_t>(y) >> 3)) * 0x9E3779B97F4A7C15ull) >> 56;
    };
    int64_t* const codes_out = out.codes.data();
    Slot* const dslots = direct.data();
    for (py::ssize_t i = 0; i < n; ++i) {
        // The rows the direct cache answers, in a loop of their own (locals
        // only, nothing spilled for the maps below).
        for (; i < n; ++i) {
            const Slot& d = dslots[slot_of(pa[i], pb[i])];
            if (d.x != pa[i] || d.y != pb[i]) break;
            codes_out[i] = d.gid;
        }
        if (i == n) break;
        PyObject* x = pa[i];
        PyObject* y = pb[i];
        const auto ptrs = std::make_pair(x, y);
        Slot& slot = dslots[slot_of(x, y)];
        auto it = fast.find(ptrs);
        if (it != fast.end()) {
            slot = {x, y, it->second};
            out.codes[static_cast<size_t>(i)] = it->second;
            continue;
        }
        const bool mx = is_missing_scalar(x), my = is_missing_scalar(y);
        // Mixed in unsigned arithmetic: the product of two hashes wraps.
        const Py_hash_t h = static_cast<Py_hash_t>(static_cast<uint64_t>(key_hash(x)) * 1000003u ^
                                                   static_cast<uint64_t>(key_hash(y)));
        auto& bucket = slow[h];
        int64_t gid = -1;
        for (int64_t g : bucket) {
            PyObject* gx = ka[static_cast<size_t>(g)].ptr();
            PyObject* gy = kb[static_cast<size_t>(g)].ptr();
            const bool ex = (mx || is_missing_scalar(gx)) ? (mx && is_missing_scalar(gx)) : keys_equal(gx, x);
            if (!ex) continue;
            const bool ey = (my || is_missing_scalar(gy)) ? (my && is_missing_scalar(gy)) : keys_equal(gy, y);
            if (ey) {
                gid = g;
                break;
            }
        }
        if (gid < 0) {
            gid = static_cast<int64_t>(ka.size());
            ka.push_back(py::reinterpret_borrow<py::object>(x));
            kb.push_back(py::reinterpret_borrow<py::object>(y));
            bucket.push_back(gid);
        }
        if (fast.size() < kFastCap) fast.emplace(ptrs, gid);
        slot = {x, y, gid};
        out.codes[static_cast<size_t>(i)] = gid;
    }

    // Number the groups in ascending key order.
    std::vector<int64_t> order(ka.size());
    for (size_t g = 0; g < order.size(); ++g) order[g] = static_cast<int64_t>(g);
    std::stable_sort(order.begin(), order.end(), [&](int64_t g1, int64_t g2) {
        const int c = key_cmp(ka[static_cast<size_t>(g1)].ptr(), ka[static_cast<size_t>(g2)].ptr());
        if (c != 0) return c < 0;
        return key_cmp(kb[static_cast<size_t>(g1)].ptr(), kb[static_cast<size_t>(g2)].ptr()) < 0;
    });
    std::vector<int64_t> rank(order.size());
    for (size_t r = 0; r < order.size(); ++r) {
        rank[static_cast<size_t>(order[r])] = static_cast<int64_t>(r);
        out.a.push_back(ka[static_cast<size_t>(order[r])]);
        out.b.push_back(kb[static_cast<size_t>(order[r])]);
    }
    for (auto& c : out.codes) c = rank[static_cast<size_t>(c)];
    return out;
}

namespace {

template <typename TT>
inline bool target_missing(TT t) {
    if constexpr (std::is_floating_point_v<TT>) return std::isnan(t);
    return false;
}

// Per-bin counts, extremes and sums with the results of one pass in row
// order, the counts on the thread pool:
//  * counts and extremes of each part are combined in row order (a strict
//    comparison keeps the first of equal extremes, part by part as row by
//    row);
//  * a target of whole numbers whose total stays below 2**53 is summed
//    exactly by any order, so parts add up;
//  * every other sum runs over the rows in order in one thread.
// One pass in row order, in the calling thread.
template <typename TT>
BinStats bin_stats_serial(const int64_t* codes, const double* score, const TT* target, size_t n, size_t ngroups,
                          bool count_unique) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    BinStats st;
    st.n.assign(ngroups, 0);
    st.score_n.assign(ngroups, 0);
    st.score_min.assign(ngroups, nan);
    st.score_max.assign(ngroups, nan);
    st.target_n.assign(ngroups, 0);
    st.n_one.assign(ngroups, 0);
    st.n_zero.assign(ngroups, 0);
    std::vector<ExactSum> ssum(ngroups), tsum(ngroups);
    // Integer targets add up exactly as integers (rounded once at the end).
    constexpr int64_t kExactInt = int64_t(1) << 53;
    constexpr bool int_target = std::is_integral_v<TT>;
    std::vector<__int128> isum(int_target ? ngroups : 0, 0);
    std::vector<ExactSumFront> sfront(ngroups), tfront(ngroups);

    for (size_t i0 = 0; i0 < n; i0 += ExactSum::kUncheckedRun) {
        const size_t i1 = std::min(n, i0 + ExactSum::kUncheckedRun);
        for (size_t i = i0; i < i1; ++i) {
            const int64_t c = codes[i];
            if (c < 0 || static_cast<size_t>(c) >= ngroups) continue;
            const size_t g = static_cast<size_t>(c);
            ++st.n[g];
            const double s = score[i];
            if (!std::isnan(s)) {
                if (st.score_n[g]++ == 0) {
                    st.score_min[g] = st.score_max[g] = s;
                } else {
                    if (s < st.score_min[g]) st.score_min[g] = s;
                    if (s > st.score_max[g]) st.score_max[g] = s;
                }
                sfront[g].add(ssum[g], s);
            }
            const TT t = target[i];
            if (!target_missing(t)) {
                ++st.target_n[g];
                // Without branches: a random target would mislead them.
                st.n_one[g] += t == TT(1);
                st.n_zero[g] += t == TT(0);
                // (beyond 2**53 an integer target adds as the double it converts to)
                if constexpr (int_target) {
                    if (t <= TT(kExactInt) && t >= -TT(kExactInt))
                        isum[g] += t;
                    else
                        tsum[g].add_unchecked(static_cast<double>(t));
                } else {
                    tfront[g].add(tsum[g], static_cast<double>(t));
                }
            }
        }
        for (size_t g = 0; g < ngroups; ++g) {
            sfront[g].flush(ssum[g]);
            tfront[g].flush(tsum[g]);
            ssum[g].normalise();
            tsum[g].normalise();
        }
    }
    if constexpr (int_target)
        for (size_t g = 0; g < ngroups; ++g) tsum[g].add_integer(isum[g]);
    st.score_sum.resize(ngroups);
    st.target_sum.resize(ngroups);
    st.unique.assign(ngroups, 0);
    for (size_t g = 0; g < ngroups; ++g) {
        st.score_sum[g] = ssum[g].value();
        st.target_sum[g] = tsum[g].value();
    }
    st.score_exact = std::move(ssum);
    if (count_unique) count_distinct(codes, score, n, st);
    return st;
}

template <typename TT>
BinStats bin_stats_impl(const int64_t* codes, const double* score, const TT* target, size_t n, size_t ngroups,
                        bool count_unique) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const size_t G = ngroups;
    const size_t T = pass_threads_for(n);
    if (T <= 1) return bin_stats_serial(codes, score, target, n, ngroups, count_unique);
    const size_t P = parts_for(n, T);
    struct Part {
        std::vector<int64_t> n, score_n, target_n, n_one, n_zero;
        std::vector<double> smin, smax;
        std::vector<double> tsum;  // plain sums, used only when exact
        bool whole = true;       // every non-missing target a whole number
        double tmax = 0.0;       // largest |target|
    };
    std::vector<Part> parts(P);
    BinStats st;
    std::vector<double> ssum(G), tsum(G);
    {
        py::gil_scoped_release nogil;
        parallel_for(P, T, [&](size_t t) {
            Part& p = parts[t];
            p.n.assign(G, 0);
            p.score_n.assign(G, 0);
            p.target_n.assign(G, 0);
            p.n_one.assign(G, 0);
            p.n_zero.assign(G, 0);
            p.smin.assign(G, nan);
            p.smax.assign(G, nan);
            p.tsum.assign(G, 0.0);
            auto [b, e] = part_range(n, P, t);
            for (size_t i = b; i < e; ++i) {
                const int64_t c = codes[i];
                if (c < 0 || static_cast<size_t>(c) >= G) continue;
                const size_t g = static_cast<size_t>(c);
                ++p.n[g];
                const double s = score[i];
                if (!std::isnan(s)) {
                    if (p.score_n[g]++ == 0) {
                        p.smin[g] = p.smax[g] = s;
                    } else {
                        if (s < p.smin[g]) p.smin[g] = s;
                        if (s > p.smax[g]) p.smax[g] = s;
                    }
                }
                const TT tv = target[i];
                if (!target_missing(tv)) {
                    ++p.target_n[g];
                    if (tv == TT(1)) ++p.n_one[g];
                    else if (tv == TT(0)) ++p.n_zero[g];
                    const double d = static_cast<double>(tv);
                    p.tsum[g] += d;
                    if (d != std::nearbyint(d)) p.whole = false;
                    const double a = std::fabs(d);
                    if (!(a <= p.tmax)) p.tmax = a;  // NaN-free here; inf makes the test below fail
                }
            }
        });
    }
    st.n.assign(G, 0);
    st.score_n.assign(G, 0);
    st.score_min.assign(G, nan);
    st.score_max.assign(G, nan);
    st.target_n.assign(G, 0);
    st.n_one.assign(G, 0);
    st.n_zero.assign(G, 0);
    bool whole = true;
    double tmax = 0.0;
    for (const Part& p : parts) {
        for (size_t g = 0; g < G; ++g) {
            st.n[g] += p.n[g];
            st.target_n[g] += p.target_n[g];
            st.n_one[g] += p.n_one[g];
            st.n_zero[g] += p.n_zero[g];
            if (p.score_n[g] > 0) {
                if (st.score_n[g] == 0) {
                    st.score_min[g] = p.smin[g];
                    st.score_max[g] = p.smax[g];
                } else {
                    if (p.smin[g] < st.score_min[g]) st.score_min[g] = p.smin[g];
                    if (p.smax[g] > st.score_max[g]) st.score_max[g] = p.smax[g];
                }
                st.score_n[g] += p.score_n[g];
            }
        }
        whole = whole && p.whole;
        tmax = std::max(tmax, p.tmax);
    }
    // Exact when every partial total is a whole number below 2**53.
    const bool exact_targets = whole && std::isfinite(tmax) && tmax * static_cast<double>(n) < 9007199254740992.0;

    // The score sums (and target sums that are not whole numbers), exact.
    {
        std::vector<ExactSum> sc(G), tc(G);
        py::gil_scoped_release nogil;
        for (size_t i = 0; i < n; ++i) {
            const int64_t c = codes[i];
            if (c < 0 || static_cast<size_t>(c) >= G) continue;
            const double v = score[i];
            if (!std::isnan(v)) sc[static_cast<size_t>(c)].add(v);
            if (!exact_targets) {
                const TT x = target[i];
                if (!target_missing(x)) tc[static_cast<size_t>(c)].add(static_cast<double>(x));
            }
        }
        for (size_t g = 0; g < G; ++g) {
            ssum[g] = sc[g].value();
            if (!exact_targets) tsum[g] = tc[g].value();
        }
        st.score_exact = std::move(sc);
    }
    if (exact_targets) {
        // Whole-number totals: the value the running compensated sum reaches.
        for (size_t g = 0; g < G; ++g) {
            double tot = 0.0;
            for (const Part& p : parts) tot += p.tsum[g];
            tsum[g] = tot;
        }
    }
    st.score_sum = ssum;
    st.target_sum = tsum;
    st.unique.assign(G, 0);
    if (count_unique) count_distinct(codes, score, n, st);
    return st;
}

}  // namespace

bool is_float32_column(const py::object& values) {
    py::object np = py::module_::import("numpy");
    // An extension dtype (nullable, pyarrow) is not numpy's float32.
    py::object dtype = values.attr("dtype");
    if (!py::isinstance(dtype, np.attr("dtype"))) return false;
    return dtype.attr("__eq__")(np.attr("float32")).cast<bool>();
}

double mean_score(const BinStats& st, size_t g, bool float32) {
    if (st.score_n[g] <= 0) return std::numeric_limits<double>::quiet_NaN();
    return st.score_exact[g].quotient(static_cast<uint64_t>(st.score_n[g]), float32);
}

BinStats bin_stats(const int64_t* codes, const double* score, const double* target, size_t n, size_t ngroups,
                   bool count_unique) {
    return bin_stats_impl(codes, score, target, n, ngroups, count_unique);
}

BinStats bin_stats(const int64_t* codes, const double* score, const int64_t* target, size_t n, size_t ngroups,
                   bool count_unique) {
    return bin_stats_impl(codes, score, target, n, ngroups, count_unique);
}

TargetColumn target_column(py::handle series) {
    TargetColumn out;
    py::object values = series.attr("to_numpy")();
    if (py::isinstance<py::array>(values)) {
        py::array a = py::reinterpret_borrow<py::array>(values);
        if (a.ndim() == 1 && a.dtype().kind() == 'i' && a.itemsize() == 8) {
            out.as_int64 = c_view_of<int64_t>(a, "target", "bin statistics");
            out.is_int64 = true;
            return out;
        }
    }
    out.as_double = float_column(series);
    return out;
}

py::array_t<double> float_column(py::handle series) {
    py::object arr = series.attr("to_numpy")(py::arg("dtype") = "float64",
                                             py::arg("na_value") = std::numeric_limits<double>::quiet_NaN());
    return c_view_of<double>(arr, "column", "bin statistics");
}

std::optional<py::array_t<double>> plain_float64(py::handle series) {
    py::object dt = series.attr("dtype");
    if (!py::isinstance<py::dtype>(dt)) return std::nullopt;
    py::dtype d = py::reinterpret_borrow<py::dtype>(dt);
    if (d.kind() != 'f' || d.itemsize() != 8) return std::nullopt;
    py::object arr = series.attr("to_numpy")();
    if (!py::isinstance<py::array>(arr) || py::reinterpret_borrow<py::array>(arr).ndim() != 1) return std::nullopt;
    return c_view_of<double>(arr, "column", "column check");
}

}  // namespace vm
