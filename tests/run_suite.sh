#!/usr/bin/env bash
# The test suite on every core, as `make test` and `make asan` run it, from the
# tests directory:
#
#   run_suite.sh PYTHON WORKERS [pytest arguments...]
#
# Two pytest passes:
#   1. the tests marked `serial` (see conftest.py), one at a time in one process;
#   2. every other test on WORKERS pytest-xdist workers (1 or less: in-process).
# SUITE_FIRST_PASS, a marker expression (default "serial"), widens the first
# pass: `make asan` sets "serial or forks".  SUITE_SELECT, a marker expression
# (default: none), narrows both passes to the tests it selects: `make test`
# sets "releases" for its run on the floor set.
# Both passes always run. The exit status is the first failing pass's; a pass
# that selects no test (pytest's status 5) is no failure, unless neither pass
# ran a test, which exits 5. The last line printed is pytest's own summary of
# the parallel pass.
#
# Every test has a time bound, SUITE_TIMEOUT seconds (default 600; 0: none)
# for its set-up, call and tear-down together (pytest-timeout): past it the
# test fails with the stack of every thread (see conftest.py,
# pytest_timeout_set_timer) instead of hanging the run.
#
# With no test paths among the arguments (every argument starts with "-"), the
# serial pass collects only the test files that mention `mark.serial`, and is
# left out when there are none: a serial test is marked in its own file.
set -u
py=$1
workers=$2
shift 2
first=${SUITE_FIRST_PASS:-serial}
# The marker names of the expression, for finding the files that use them.
marks=$(tr -s ' ()' '\n' <<< "$first" | grep -vxE 'and|or|not|' | paste -sd '|')

# Tests go to the workers a few at a time as they ask (--dist loadgroup: every
# test is a unit of its own), so two long tests next to each other in a file
# start on two workers, not one after the other on the same worker.  A group
# of tests that share something costly (xdist_group; the tests on the local
# dask cluster, see conftest.py) is one unit, sent first, the largest first.
#
# Each worker gets its share of the cores for the threads of the native
# libraries: OpenMP (LightGBM, XGBoost, our own loops), BLAS, and LightGBM's
# scikit-learn models, which by default ask joblib for every physical core
# (LOKY_MAX_CPU_COUNT caps that).  Without it every worker starts a thread per
# core and they spin against each other: 5 rounds of LightGBM on 600 rows took
# 30 s on 8 busy cores instead of 0.04 s.  A count the caller set is kept;
# the serial pass keeps the whole machine.
threads=()
if [ "$workers" -gt 1 ] 2>/dev/null; then
    parallel=(-n "$workers" --dist loadgroup)
    share=$(( $(nproc) / workers ))
    [ "$share" -ge 1 ] || share=1
    for var in OMP_NUM_THREADS OPENBLAS_NUM_THREADS MKL_NUM_THREADS LOKY_MAX_CPU_COUNT; do
        [ -n "${!var:-}" ] || threads+=("$var=$share")
    done
else
    parallel=(-p no:xdist)
fi

paths=()
for arg in "$@"; do
    case $arg in
        -*) ;;
        *) paths+=("$arg") ;;
    esac
done

select=${SUITE_SELECT:+" and ($SUITE_SELECT)"}
bound=(--timeout="${SUITE_TIMEOUT:-600}")
serial=5
if [ ${#paths[@]} -gt 0 ]; then
    "$py" -m pytest -q -p no:xdist "${bound[@]}" -m "($first)$select" "$@"
    serial=$?
else
    mapfile -t marked < <(grep -lE "mark\.($marks)\b" test_*.py 2>/dev/null)
    if [ ${#marked[@]} -gt 0 ]; then
        "$py" -m pytest -q -p no:xdist "${bound[@]}" -m "($first)$select" "$@" "${marked[@]}"
        serial=$?
    fi
fi
env "${threads[@]}" "$py" -m pytest -q "${parallel[@]}" "${bound[@]}" -m "not ($first)$select" "$@"
rest=$?

if [ "$serial" -eq 5 ] && [ "$rest" -eq 5 ]; then
    echo "run_suite.sh: no test ran" >&2
    exit 5
fi
for status in "$serial" "$rest"; do
    if [ "$status" -ne 0 ] && [ "$status" -ne 5 ]; then
        exit "$status"
    fi
done
exit 0
