// A native thread pool for the loops inside one call: sorts, selections,
// searches and per-bin counts on large columns run on all cores with the GIL
// released.
//
// The worker count follows the usual settings: VELMORA_NUM_THREADS, else
// OMP_NUM_THREADS, else one; they are read at every call, so a change of
// os.environ takes effect at once.  One thread
// runs every loop in the calling thread, as a single-threaded build would.
// Every kernel written on top of this pool gives the same result for every
// thread count.
#pragma once
#include <cstdint>
#include <cstring>
#include "common/vm.hpp"

namespace vm {

// An unsigned key whose ascending order is the doubles' descending order
// (radix sorts of scores, largest first), and back.
inline uint64_t descending_key(double d) {
    uint64_t u;
    std::memcpy(&u, &d, sizeof u);
    u = (u & 0x8000000000000000ull) ? ~u : (u | 0x8000000000000000ull);
    return ~u;
}

inline double from_descending_key(uint64_t k) {
    uint64_t u = ~k;
    u = (u & 0x8000000000000000ull) ? (u & 0x7fffffffffffffffull) : ~u;
    double d;
    std::memcpy(&d, &u, sizeof d);
    return d;
}

// Threads the next native loop may use (>= 1).
size_t thread_count();

// Rows below which a loop runs in the calling thread whatever thread_count says.
inline constexpr size_t kParallelMinRows = size_t(1) << 17;

// Threads for a loop over n rows: 1 below kParallelMinRows, else thread_count().
size_t threads_for(size_t n);

// Rows below which a sort (sort_doubles, sort_runs) runs in the calling
// thread.  numpy's own sort of the column is fast enough that cutting it into
// parts, merging them back (a fresh buffer the size of the column, whose
// pages the system must clear) and waking the workers costs more CPU than it
// saves: on one million and on ten million values the split sort gave the
// calls that make it (ROC, distinct scores per bin) no wall time.
inline constexpr size_t kParallelMinSortRows = size_t(1) << 25;

// Threads for a sort of n values: 1 below kParallelMinSortRows, else
// thread_count().
size_t sort_threads_for(size_t n);

// Rows below which a light pass (a few operations per row: counts, scans,
// code look-ups, pointer copies) runs in the calling thread.  On a million
// rows such a pass takes about a millisecond on one thread: the most threads
// could save is under one per cent of any call that makes it, while one
// worker the system holds back mid-part (a shared or busy machine) delays
// the whole call by a time slice.  From four million rows on, the pass is
// long enough for the split to pay.
inline constexpr size_t kParallelMinPassRows = size_t(1) << 22;

// Threads for a light pass over n rows: 1 below kParallelMinPassRows, else
// thread_count().
size_t pass_threads_for(size_t n);

// Parts to cut a loop over n rows into for T threads: a few per thread, so
// that a thread the system holds back delays only a small part (the calling
// thread and the others take the rest).
inline size_t parts_for(size_t n, size_t T) {
    return T <= 1 ? 1 : std::min<size_t>(4 * T, std::max<size_t>(T, n / 16384));
}

// fn(t) for t in [0, ntasks), spread over up to `nthreads` threads, the
// calling thread included; returns when every task has run.  The GIL must not
// be needed by fn.  The first exception a task throws is rethrown here after
// all tasks have finished.
void parallel_for(size_t ntasks, size_t nthreads, const std::function<void(size_t)>& fn);

// [begin, end) of part `t` of `parts` equal parts of [0, n).
inline std::pair<size_t, size_t> part_range(size_t n, size_t parts, size_t t) {
    const size_t q = n / parts, r = n % parts;
    const size_t b = t * q + std::min(t, r);
    return {b, b + q + (t < r ? 1 : 0)};
}

// Sort n doubles (no NaN among them) ascending in place with numpy's own quicksort
// (the one numpy.sort uses for float64).  From kParallelMinSortRows values on,
// with more than one thread, the parts
// are sorted by that same sort side by side and then merged; the result is
// the same array of values (numpy's order of equal values -0.0 / 0.0 among
// themselves is the one difference a caller could see; callers that read a
// zero back check for it).  Needs the GIL on the first call only.
void sort_doubles(double* data, size_t n, size_t nthreads);

// The values of data[0, n) (no NaN) cut into parts that are each sorted with
// numpy's quicksort side by side: one part on one thread, in which case the
// array is what numpy.sort gives.
struct SortedRuns {
    const double* data = nullptr;
    std::vector<size_t> bounds;  // part r is data[bounds[r], bounds[r + 1])
    size_t size() const { return bounds.back(); }
    // The k-th smallest value (k from 0) of all parts, as a full sort would
    // place it.
    double select(size_t k) const;
};
SortedRuns sort_runs(double* data, size_t n, size_t nthreads);

// Doubles (no NaN) sorted descending by a least-significant-digit radix sort
// of their bit patterns on `nthreads` threads: each byte pass counts and
// places the values part by part, so the order is the one a single pass over
// all values gives (the sort is stable; equal values keep their places).
void radix_sort_descending_parallel(std::vector<double>& v, size_t nthreads);

// Load numpy's sort function for float64 (call with the GIL held before the
// first sort_doubles made without it).
void prepare_sort();

}  // namespace vm
