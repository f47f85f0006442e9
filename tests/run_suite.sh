#!/usr/bin/env bash
# The test suite on every core, as `make test` and `make asan` run it, from the
# tests directory:
#
#   run_suite.sh PYTHON WORKERS [pytest arguments...]
#
# Two pytest passes:
#   1. the tests marked `serial` (see conftest.py), one at a time in one process;
#   2. every other test on WORKERS pytest-xdist workers (1 or less: in-process).
# Both passes always run. The exit status is the first failing pass's; a pass
# that selects no test (pytest's status 5) is no failure, unless neither pass
# ran a test, which exits 5. The last line printed is pytest's own summary of
# the parallel pass.
set -u
py=$1
workers=$2
shift 2

if [ "$workers" -gt 1 ] 2>/dev/null; then
    parallel=(-n "$workers")
else
    parallel=(-p no:xdist)
fi

"$py" -m pytest -q -p no:xdist -m serial "$@"
serial=$?
"$py" -m pytest -q "${parallel[@]}" -m "not serial" "$@"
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
