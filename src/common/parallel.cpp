#include "common/parallel.hpp"

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>

#define NPY_NO_DEPRECATED_API NPY_2_0_API_VERSION
#define PY_ARRAY_UNIQUE_SYMBOL velmora_parallel_numpy_api
#include <numpy/arrayobject.h>

namespace vm {

namespace {

size_t env_count(const char* name) {
    const char* v = std::getenv(name);
    if (!v || !*v) return 0;
    char* end = nullptr;
    const long k = std::strtol(v, &end, 10);
    // "4,2" (nested OpenMP levels) counts its first level.
    if (end == v || k <= 0) return 0;
    return static_cast<size_t>(std::min(k, 256L));
}

// One batch of tasks handed to the workers.
struct Batch {
    const std::function<void(size_t)>* fn = nullptr;
    size_t ntasks = 0;
    std::atomic<size_t> next{0};
    std::atomic<size_t> done{0};
    std::exception_ptr error;
    std::mutex error_mutex;

    void run_tasks() {
        size_t t;
        while ((t = next.fetch_add(1)) < ntasks) {
            try {
                (*fn)(t);
            } catch (...) {
                std::lock_guard<std::mutex> lock(error_mutex);
                if (!error) error = std::current_exception();
            }
            done.fetch_add(1);
        }
    }
};

class Pool {
public:
    explicit Pool(pid_t owner) : owner_(owner) {}

    pid_t owner() const { return owner_; }

    void run(Batch& b, size_t helpers) {
        std::unique_lock<std::mutex> call(call_mutex_);  // one batch at a time
        {
            std::lock_guard<std::mutex> lock(m_);
            while (workers_.size() < helpers) {
                workers_.emplace_back([this] { loop(); });
            }
            batch_ = &b;
            wanted_ = helpers;
            ++generation_;
        }
        cv_.notify_all();
        b.run_tasks();
        std::unique_lock<std::mutex> lock(m_);
        done_cv_.wait(lock, [&] { return b.done.load() == b.ntasks && active_ == 0; });
        batch_ = nullptr;
    }

private:
    void loop() {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(m_);
        while (true) {
            cv_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (!batch_ || wanted_ == 0) continue;
            --wanted_;
            Batch* b = batch_;
            ++active_;
            lock.unlock();
            b->run_tasks();
            lock.lock();
            --active_;
            done_cv_.notify_all();
        }
    }

    pid_t owner_;
    std::mutex call_mutex_;
    std::mutex m_;
    std::condition_variable cv_, done_cv_;
    std::vector<std::thread> workers_;
    Batch* batch_ = nullptr;
    size_t wanted_ = 0;
    size_t active_ = 0;
    uint64_t generation_ = 0;
};

std::mutex g_pool_mutex;
Pool* g_pool = nullptr;

Pool& pool() {
    std::lock_guard<std::mutex> lock(g_pool_mutex);
    // After a fork the child has none of the parent's worker threads: it
    // starts a pool of its own (the parent's is left alone, never joined).
    if (!g_pool || g_pool->owner() != getpid()) g_pool = new Pool(getpid());
    return *g_pool;
}

using SortFn = int (*)(void*, npy_intp, void*);
std::atomic<SortFn> g_sort{nullptr};

SortFn sort_fn() {
    SortFn f = g_sort.load();
    if (!f) throw std::runtime_error("sort_doubles: numpy's sort was not loaded (prepare_sort)");
    return f;
}

}  // namespace

size_t thread_count() {
    size_t k = env_count("VELMORA_NUM_THREADS");
    if (!k) k = env_count("OMP_NUM_THREADS");
    // Unset, one thread: on the measured workloads the pool does not pay for
    // itself yet (the object-dtype bin columns and the pandas work stay on
    // one thread), so more threads are asked for, never assumed.
    if (!k) k = 1;
    return std::min<size_t>(k, 256);
}

size_t threads_for(size_t n) { return n < kParallelMinRows ? 1 : thread_count(); }

size_t sort_threads_for(size_t n) { return n < kParallelMinSortRows ? 1 : thread_count(); }

size_t pass_threads_for(size_t n) { return n < kParallelMinPassRows ? 1 : thread_count(); }

void parallel_for(size_t ntasks, size_t nthreads, const std::function<void(size_t)>& fn) {
    if (ntasks == 0) return;
    nthreads = std::min(nthreads, ntasks);
    if (nthreads <= 1) {
        for (size_t t = 0; t < ntasks; ++t) fn(t);
        return;
    }
    Batch b;
    b.fn = &fn;
    b.ntasks = ntasks;
    pool().run(b, nthreads - 1);
    if (b.error) std::rethrow_exception(b.error);
}

void prepare_sort() {
    if (g_sort.load()) return;
    if (PyArray_API == nullptr && _import_array() < 0) throw py::error_already_set();
    PyArray_Descr* d = PyArray_DescrFromType(NPY_DOUBLE);
    if (!d) throw py::error_already_set();
    SortFn f = reinterpret_cast<SortFn>(PyDataType_GetArrFuncs(d)->sort[NPY_QUICKSORT]);
    Py_DECREF(d);
    if (!f) throw std::runtime_error("numpy has no quicksort for float64");
    g_sort.store(f);
}

namespace {

// Merge the sorted runs [a, m) and [m, b) of src into dst[a, b) on
// `parts` threads: each thread takes an equal share of the output and finds
// where it starts in each run (merge path).  Equal values are taken from the
// left run first.  No NaN.
void merge_parallel(const double* src, double* dst, size_t a, size_t m, size_t b, size_t parts) {
    const size_t n1 = m - a, n2 = b - m;
    const double* L = src + a;
    const double* R = src + m;
    parallel_for(parts, parts, [&](size_t t) {
        auto [o0, o1] = part_range(n1 + n2, parts, t);
        // The number i of the first o outputs that come from L: the largest
        // i with L[i-1] <= R[o-i] (left first among equals).
        auto split = [&](size_t o) {
            size_t lo = o > n2 ? o - n2 : 0, hi = std::min(o, n1);
            while (lo < hi) {
                const size_t i = (lo + hi) / 2;
                if (!(R[o - i - 1] < L[i]))
                    lo = i + 1;
                else
                    hi = i;
            }
            return lo;
        };
        size_t i = split(o0), j = o0 - i;
        const size_t i1 = split(o1), j1 = o1 - i1;
        double* out = dst + a + o0;
        while (i < i1 && j < j1) {
            const double l = L[i], r = R[j];
            const bool take_r = r < l;
            *out++ = take_r ? r : l;
            j += take_r;
            i += !take_r;
        }
        while (i < i1) *out++ = L[i++];
        while (j < j1) *out++ = R[j++];
    });
}

}  // namespace

void sort_doubles(double* data, size_t n, size_t nthreads) {
    SortFn f = sort_fn();
    if (nthreads <= 1 || n < kParallelMinSortRows) {
        if (f(data, static_cast<npy_intp>(n), nullptr) < 0) throw std::runtime_error("sort failed");
        return;
    }
    // Runs: a power of two of them, so that the merge rounds pair them up.
    size_t runs = 1;
    while (runs < nthreads && runs < 64) runs *= 2;
    std::vector<size_t> bounds(runs + 1);
    for (size_t r = 0; r <= runs; ++r) bounds[r] = part_range(n, runs, std::min(r, runs - 1)).first;
    bounds[runs] = n;
    parallel_for(runs, nthreads, [&](size_t r) {
        if (f(data + bounds[r], static_cast<npy_intp>(bounds[r + 1] - bounds[r]), nullptr) < 0)
            throw std::runtime_error("sort failed");
    });
    std::vector<double> tmp(n);
    double* src = data;
    double* dst = tmp.data();
    for (size_t width = 1; width < runs; width *= 2) {
        for (size_t r = 0; r < runs; r += 2 * width) {
            const size_t a = bounds[r], m = bounds[std::min(r + width, runs)], b = bounds[std::min(r + 2 * width, runs)];
            merge_parallel(src, dst, a, m, b, nthreads);
        }
        std::swap(src, dst);
    }
    if (src != data) std::copy(src, src + n, data);
}

SortedRuns sort_runs(double* data, size_t n, size_t nthreads) {
    SortFn f = sort_fn();
    SortedRuns out;
    out.data = data;
    const size_t runs = (nthreads <= 1 || n < kParallelMinSortRows) ? 1 : nthreads;
    out.bounds.resize(runs + 1);
    for (size_t r = 0; r < runs; ++r) out.bounds[r] = part_range(n, runs, r).first;
    out.bounds[runs] = n;
    parallel_for(runs, runs, [&](size_t r) {
        if (f(data + out.bounds[r], static_cast<npy_intp>(out.bounds[r + 1] - out.bounds[r]), nullptr) < 0)
            throw std::runtime_error("sort failed");
    });
    return out;
}

double SortedRuns::select(size_t k) const {
    const size_t runs = bounds.size() - 1;
    if (runs == 1) return data[k];
    auto count = [&](double v, bool or_equal) {
        size_t c = 0;
        for (size_t r = 0; r < runs; ++r) {
            const double* b = data + bounds[r];
            const double* e = data + bounds[r + 1];
            c += static_cast<size_t>((or_equal ? std::upper_bound(b, e, v) : std::lower_bound(b, e, v)) - b);
        }
        return c;
    };
    // The answer is a value v of some part with #(< v) <= k < #(<= v); in
    // each part the first element with #(<= v) > k is the candidate.
    for (size_t r = 0; r < runs; ++r) {
        const double* b = data + bounds[r];
        size_t lo = 0, hi = bounds[r + 1] - bounds[r];
        while (lo < hi) {
            const size_t mid = (lo + hi) / 2;
            if (count(b[mid], true) > k)
                hi = mid;
            else
                lo = mid + 1;
        }
        if (lo < bounds[r + 1] - bounds[r] && count(b[lo], false) <= k) return b[lo];
    }
    throw std::logic_error("SortedRuns::select: rank out of range");
}


void radix_sort_descending_parallel(std::vector<double>& v, size_t nthreads) {
    const size_t n = v.size();
    if (n < 2) return;
    const size_t T = std::max<size_t>(1, nthreads), P = parts_for(n, T);
    std::vector<uint64_t> a(n), b(n);
    std::vector<size_t> hist(P * 8 * 256, 0);
    parallel_for(P, T, [&](size_t t) {
        auto [lo, hi] = part_range(n, P, t);
        size_t* h = hist.data() + t * 8 * 256;
        for (size_t i = lo; i < hi; ++i) {
            const uint64_t k = descending_key(v[i]);
            a[i] = k;
            for (int p = 0; p < 8; ++p) ++h[p * 256 + ((k >> (8 * p)) & 0xff)];
        }
    });
    std::vector<size_t> total(8 * 256, 0);
    for (size_t t = 0; t < P; ++t)
        for (size_t j = 0; j < 8 * 256; ++j) total[j] += hist[t * 8 * 256 + j];
    std::vector<size_t> part_hist(P * 256), offs(P * 256);
    for (int p = 0; p < 8; ++p) {
        bool trivial = false;
        for (int d = 0; d < 256; ++d)
            if (total[p * 256 + d] == n) trivial = true;
        if (trivial) continue;  // every key has this byte: the pass moves nothing
        const int shift = 8 * p;
        // Counts of this byte in each part as the values stand now.
        parallel_for(P, T, [&](size_t t) {
            auto [lo, hi] = part_range(n, P, t);
            size_t* h = part_hist.data() + t * 256;
            std::fill(h, h + 256, size_t(0));
            for (size_t i = lo; i < hi; ++i) ++h[(a[i] >> shift) & 0xff];
        });
        size_t sum = 0;
        for (int d = 0; d < 256; ++d)
            for (size_t t = 0; t < P; ++t) {
                offs[t * 256 + d] = sum;
                sum += part_hist[t * 256 + d];
            }
        parallel_for(P, T, [&](size_t t) {
            auto [lo, hi] = part_range(n, P, t);
            size_t* o = offs.data() + t * 256;
            for (size_t i = lo; i < hi; ++i) {
                const uint64_t k = a[i];
                b[o[(k >> shift) & 0xff]++] = k;
            }
        });
        a.swap(b);
    }
    parallel_for(P, T, [&](size_t t) {
        auto [lo, hi] = part_range(n, P, t);
        for (size_t i = lo; i < hi; ++i) v[i] = from_descending_key(a[i]);
    });
}

}  // namespace vm
