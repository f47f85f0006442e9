# Velmora developer commands. `make demo` and `make test` work on a fresh machine.
SHELL := /bin/bash
VENV  := .venv
PY    := $(VENV)/bin/python
PIP   := $(PY) -m pip

# python3.12 as found on PATH, else the pyenv copy these machines carry.
PYTHON312 := $(shell for c in python3.12 $$(ls -d $${PYENV_ROOT:-$$HOME/.pyenv}/versions/3.12*/bin/python3.12 2>/dev/null); do \
                 $$c -c 'import sys; assert sys.version_info[:2]==(3,12)' >/dev/null 2>&1 && { echo $$c; break; }; done)

STAMP := $(VENV)/.deps-stamp
# The dependency sets install without byte-compiling every module they ship
# (--no-compile; more than half of an install's time): a module is compiled
# where it is first imported, and most never are.  So Python must write that
# bytecode even where PYTHONDONTWRITEBYTECODE is set: a run writing none
# compiles every module it imports from source in every process (each test
# worker, dask worker, subprocess): 9 s instead of 4 for one worker's imports.
unexport PYTHONDONTWRITEBYTECODE

# The two tested dependency sets: .venv holds the NEWEST releases pip resolves
# within pyproject.toml's ranges (constraints.txt, `make constraints` refreshes
# it), .venv-floor the FLOOR, pyproject's lower bounds (constraints-floor.txt).
FLOOR_VENV  := .venv-floor
FLOOR_PY    := $(FLOOR_VENV)/bin/python
FLOOR_STAMP := $(FLOOR_VENV)/.deps-stamp
# A third, for the model files: .venv-lean holds the newest set without the
# `sampling` extra (constraints-lean.txt), whose imbalanced-learn holds
# scikit-learn back: a user of `pip install ".[boost,dask]"` gets a newer one.
LEAN_VENV  := .venv-lean
LEAN_PY    := $(LEAN_VENV)/bin/python
LEAN_STAMP := $(LEAN_VENV)/.deps-stamp
REQUIREMENTS := requirements.txt requirements-dev.txt requirements-docs.txt

.PHONY: demo test test-floor test-lean test-profile install install-floor install-lean install-pd23 wheel dev bench previous-release clean asan docs stubs constraints

$(STAMP): constraints.txt $(REQUIREMENTS)
	@test -n "$(PYTHON312)" || { echo "python3.12 not found" >&2; exit 1; }
	test -x $(PY) || $(PYTHON312) -m venv $(VENV)
	$(PIP) install -q --upgrade pip -c constraints.txt 2>/dev/null || true
	$(PIP) install -q --no-compile -c constraints.txt -r requirements-dev.txt
	touch $(STAMP)

$(FLOOR_STAMP): constraints-floor.txt $(REQUIREMENTS)
	@test -n "$(PYTHON312)" || { echo "python3.12 not found" >&2; exit 1; }
	test -x $(FLOOR_PY) || $(PYTHON312) -m venv $(FLOOR_VENV)
	$(FLOOR_PY) -m pip install -q --upgrade pip 2>/dev/null || true
	$(FLOOR_PY) -m pip install -q --no-compile -c constraints-floor.txt -r requirements-dev.txt
	touch $(FLOOR_STAMP)

# Wheel build through scikit-build-core; its build dir persists under build/ so
# a rebuild only recompiles the modules whose sources changed.  The wheel is
# built once, in .venv (against the newest numpy 2, whose headers target an
# older API: the module runs on every numpy 2 from the floor on), and the same
# wheel goes into .venv-floor (`make install-floor`).
WHEEL_DIR := build/wheel
install: $(STAMP)
	rm -rf $(WHEEL_DIR)
	$(PIP) wheel -q --no-build-isolation --no-deps -w $(WHEEL_DIR) .
	$(PIP) install -q --no-deps --force-reinstall $(WHEEL_DIR)/velmora-*.whl

install-floor: install $(FLOOR_STAMP)
	$(FLOOR_PY) -m pip install -q --no-deps --force-reinstall $(WHEEL_DIR)/velmora-*.whl

# The lean set's requirements: the developer requirements without the
# sampling extra's imbalanced-learn.
$(LEAN_STAMP): constraints-lean.txt $(REQUIREMENTS)
	@test -n "$(PYTHON312)" || { echo "python3.12 not found" >&2; exit 1; }
	test -x $(LEAN_PY) || $(PYTHON312) -m venv $(LEAN_VENV)
	$(LEAN_PY) -m pip install -q --upgrade pip 2>/dev/null || true
	grep -hv -e '^-r' -e '^imbalanced-learn' $(REQUIREMENTS) > $(LEAN_VENV)/requirements.txt
	$(LEAN_PY) -m pip install -q --no-compile -c constraints-lean.txt -r $(LEAN_VENV)/requirements.txt
	touch $(LEAN_STAMP)

install-lean: install $(LEAN_STAMP)
	$(LEAN_PY) -m pip install -q --no-deps --force-reinstall $(WHEEL_DIR)/velmora-*.whl

# Rewrite constraints.txt: the newest releases pip resolves within
# pyproject.toml's ranges (tools/refresh_constraints.py; a few minutes, asks
# PyPI).  Commit the change with the reason; `make test` then installs it.
constraints:
	@test -n "$(PYTHON312)" || { echo "python3.12 not found" >&2; exit 1; }
	$(PYTHON312) tools/refresh_constraints.py

# A wheel of the package into dist/ (the same build as `make install`), for
# machines without a compiler: the cluster's workers, an analyst's laptop of
# the same platform and Python.  `pip install dist/velmora-*.whl` there.
wheel: $(STAMP)
	$(PIP) wheel -q --no-build-isolation --no-deps -w dist .
	@ls -l dist/velmora-*.whl

demo: install
	MPLBACKEND=Agg $(PY) examples/credit_demo.py

# The suite on every core (tests/run_suite.sh): the tests marked `serial` run
# first, one at a time; every other test then runs on TEST_WORKERS
# pytest-xdist workers (default: the cores this process may use). TESTS narrows
# both passes (pytest arguments, default: the whole suite).
# Then the whole suite again on the floor set (FLOOR_SELECT, a marker
# expression, narrows it: by default it leaves out the `drawn` rows of the
# generated tables, the calls that draw a chart per variable and group, whose
# columns the other rows walk there; `releases` selects only the tests whose
# behaviour depends on a dependency's release, see tests/conftest.py), and the model-file tests
# (LEAN_TESTS) on the lean set; `make test-floor` and `make test-lean` run one
# of them alone.  Every run always runs; any failing fails the target.  A
# TESTS narrowing the run narrows the floor run too and leaves the lean run out.
TEST_WORKERS ?= $(shell nproc)
TESTS ?=
FLOOR_SELECT ?= not drawn
LEAN_TESTS ?= test_model_file*.py test_utils.py
FLOOR_RUN = cd tests && MPLBACKEND=Agg SUITE_SELECT="$(FLOOR_SELECT)" ./run_suite.sh ../$(FLOOR_PY) $(TEST_WORKERS) $(TESTS); \
    status=$$?; [ $$status -eq 5 ] && { echo "test-floor: no test selected"; status=0; }; exit $$status
LEAN_RUN = cd tests && MPLBACKEND=Agg ./run_suite.sh ../$(LEAN_PY) $(TEST_WORKERS) $(LEAN_TESTS)
# The sets are made side by side (make -j3): the floor's and the lean set's
# dependencies install while the wheel compiles.
test:
	$(MAKE) --no-print-directory -j3 install install-floor $(if $(strip $(TESTS)),,install-lean)
	( cd tests && MPLBACKEND=Agg ./run_suite.sh ../$(PY) $(TEST_WORKERS) $(TESTS) ); newest=$$?; \
	lean=0; if [ -z "$(strip $(TESTS))" ]; then \
	    echo "== the model-file tests on the lean set ($(LEAN_VENV), constraints-lean.txt)"; \
	    ( $(LEAN_RUN) ); lean=$$?; fi; \
	echo "== the suite on the floor set ($(FLOOR_VENV), constraints-floor.txt)"; \
	( $(FLOOR_RUN) ); floor=$$?; \
	[ $$newest -ne 0 ] && exit $$newest; [ $$lean -ne 0 ] && exit $$lean; exit $$floor

test-lean: install-lean
	$(LEAN_RUN)

test-floor: install-floor
	$(FLOOR_RUN)

# Where the suite's time goes: the suite run as `make test` runs it, each pass
# followed by its PROFILE_TOP slowest tests (set-up, call and tear-down
# apiece) and the time of every test file (summed over the workers: the cost
# a file adds to the run).  After an in-place build:
# `make test-profile PROFILE_DEPS= PYTHONPATH=$PWD/python`.
PROFILE_TOP  ?= 30
PROFILE_DEPS ?= install
test-profile: $(PROFILE_DEPS) $(STAMP)
	cd tests && MPLBACKEND=Agg ./run_suite.sh ../$(PY) $(TEST_WORKERS) \
	    --durations=$(PROFILE_TOP) --durations-min=0 --file-durations=0 $(TESTS)

# In-place build for development: the extension files land next to the
# package's Python files (python/Velmora/...), so `PYTHONPATH=python pytest tests/...` runs the tree.
# `make dev TARGET=Cut_Engine` rebuilds one module; BUILD picks the build dir.
BUILD ?= build/dev
dev: $(STAMP)
	test -f $(BUILD)/build.ninja || $(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja \
	    -DVELMORA_INPLACE=ON -DCMAKE_BUILD_TYPE=Release \
	    -DPython_EXECUTABLE=$(abspath $(PY)) \
	    -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)
	$(VENV)/bin/cmake --build $(BUILD) $(if $(TARGET),--target $(TARGET),)

# Sanitizer run: the extensions built with AddressSanitizer and UBSan in a
# build dir of their own (the in-place build and .venv are left alone) and
# installed into build/asan/pkg, which the test suite then imports with the
# ASan runtime preloaded into the (uninstrumented) interpreter, with the C++
# runtime next to it so ASan finds the real __cxa_throw for the other C++
# extensions (matplotlib's).  Leak detection is off: the interpreter keeps
# many objects alive until exit.
# ASAN_TESTS narrows the run (pytest arguments, default: the whole suite).
ASAN_BUILD := build/asan
ASAN_PKG   := $(ASAN_BUILD)/pkg
ASAN_JOBS  ?= $(shell nproc)
ASAN_FLAGS := -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer
ASAN_TESTS ?=
# The dask tests leave dask's and distributed's threads behind in the process
# that ran them; a later test forking the monotone binner's process pool can
# then fork while one of those threads holds the sanitizer allocator's lock,
# and the child waits on it for ever.  So the whole run takes these files in
# a process of their own, after the rest (every test_dask_*.py file).
ASAN_OWN_PROCESS := $(notdir $(wildcard tests/test_dask_*.py))
# The whole run leaves out the test files that run no native code of their
# own: the stubs against the modules (stubtest, mypy), the API reference
# against the signatures, the benchmark harness, the version number, and the
# test runner's own behaviour (which runs the sanitized run's settings in
# the ordinary run).  Both runs always run; either failing fails the target.
ASAN_LEAVE_OUT := test_stubs.py test_docs_reference.py test_bench_harness.py test_version.py \
                  $(notdir $(wildcard tests/test_suite_*.py))
# Test workers of the sanitized run: every core, as far as the memory
# available when the tests start holds ASAN_WORKER_MIB for each (a sanitized
# worker grows to 1.2-1.6 GiB over the whole suite); ASAN_WORKERS=N asks for
# N, 1 runs the tests in-process.  A forked child inherits the sanitizer
# allocator's lock as it was at the fork, and waits on it for ever if another
# thread of the parent held it then (the sanitizer runtime of gcc 12 takes no
# such lock around a fork): a pytest-xdist worker's thread reading its orders,
# the threads OpenBLAS starts when numpy loads (one per core), pyarrow's
# jemalloc purging thread (started when pyarrow loads, which pandas 3 does at
# import).  So a process of the sanitized run forks only as its one thread:
# the tests that fork a pool (marked `forks`, see tests/conftest.py) run first
# in the first pass with the serial ones, in one process without workers;
# OpenBLAS runs on the calling thread and jemalloc purges without a thread of
# its own (ASAN_ENV); and a fork beside another thread fails at once, naming
# the threads, in place of the hang (tests/conftest.py).  Every test has a time
# bound (ASAN_TIMEOUT seconds; tests/run_suite.sh's SUITE_TIMEOUT) past which
# it fails with the stack of every thread.
ASAN_WORKER_MIB ?= 2048
ASAN_TIMEOUT ?= 600
ASAN_WORKERS ?= auto
ifeq ($(ASAN_WORKERS),auto)
override ASAN_WORKERS := $(shell awk -v cores=$$(nproc) -v per=$(ASAN_WORKER_MIB) \
    '/^MemAvailable:/ { n = int($$2 / 1024 / per); print (n > cores ? cores : (n < 1 ? 1 : n)) }' /proc/meminfo)
endif
ASAN_ENV    = ASAN_OPTIONS=detect_leaks=0:abort_on_error=0:halt_on_error=1 \
              UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
              LD_PRELOAD="$$($(CXX) -print-file-name=libasan.so) $$($(CXX) -print-file-name=libstdc++.so)" \
              PYTHONPATH=$(abspath $(ASAN_PKG)):$(CURDIR)/python MPLBACKEND=Agg \
              VELMORA_SANITIZED=1 SUITE_FIRST_PASS="serial or forks" SUITE_TIMEOUT=$(ASAN_TIMEOUT) \
              OPENBLAS_NUM_THREADS=1 JE_ARROW_MALLOC_CONF=background_thread:false
# The sanitized build is unoptimised: it compiles in half the time of -O1
# (4.6 against 9.8 minutes on 2 cores) and the run takes about as long, its time
# being the interpreter's and the libraries' under the sanitizer's allocator.
ASAN_OPT := -O0
asan: $(STAMP)
	test -f $(ASAN_BUILD)/build.ninja && grep -qx -- 'VELMORA_OPT:STRING=$(ASAN_OPT)' $(ASAN_BUILD)/CMakeCache.txt || \
	$(VENV)/bin/cmake -S . -B $(ASAN_BUILD) -G Ninja \
	    -DVELMORA_INPLACE=OFF -DCMAKE_BUILD_TYPE=Release -DVELMORA_OPT=$(ASAN_OPT) -DVELMORA_UNITY=ON \
	    -DCMAKE_CXX_FLAGS="$(ASAN_FLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(ASAN_FLAGS)" \
	    -DCMAKE_INSTALL_PREFIX=$(abspath $(ASAN_PKG)) \
	    -DPython_EXECUTABLE=$(abspath $(PY)) \
	    -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)
	$(VENV)/bin/cmake --build $(ASAN_BUILD) -j $(ASAN_JOBS)
	rm -rf $(ASAN_PKG)
	cd python/Velmora && find . -type f ! -name '*.so' ! -name '*.pyc' -exec install -D -m 644 {} $(abspath $(ASAN_PKG))/Velmora/{} \;
	$(VENV)/bin/cmake --install $(ASAN_BUILD) > /dev/null
	cd tests && $(ASAN_ENV) ../$(PY) -c 'import Velmora.Core.Cut_Engine as m, sys; \
	    sys.exit(0 if m.__file__.startswith("$(abspath $(ASAN_PKG))") else "asan: tests would not import the sanitized build")'
ifeq ($(strip $(ASAN_TESTS)),)
	cd tests && $(ASAN_ENV) ./run_suite.sh ../$(PY) $(ASAN_WORKERS) -pno:cacheprovider \
	    $$(ls test_*.py | grep -vxF -f <(printf '%s\n' $(ASAN_OWN_PROCESS) $(ASAN_LEAVE_OUT))); main=$$?; \
	$(ASAN_ENV) ./run_suite.sh ../$(PY) $(ASAN_WORKERS) -pno:cacheprovider $(ASAN_OWN_PROCESS); own=$$?; \
	[ $$main -ne 0 ] && exit $$main; exit $$own
else
	cd tests && $(ASAN_ENV) ./run_suite.sh ../$(PY) $(ASAN_WORKERS) -pno:cacheprovider $(ASAN_TESTS)
endif

# The previous release, for bench/bench_previous_release.py: its commit checked
# out under build/ and built in place there as its wheel was built (Release,
# one translation unit per module), so it is set against the installed
# package like for like (ccache shares the objects), unless
# VELMORA_PREVIOUS_TREE already names a built package folder.
PREVIOUS_RELEASE ?= 4397eda
PREVIOUS_DIR     := build/previous-release
previous-release: $(STAMP)
	test -d $(PREVIOUS_DIR)/.git || test -f $(PREVIOUS_DIR)/.git || \
	    git worktree add --detach $(PREVIOUS_DIR) $(PREVIOUS_RELEASE)
	cd $(PREVIOUS_DIR) && test "$$(git rev-parse HEAD)" = "$$(git rev-parse $(PREVIOUS_RELEASE))"
	test -f $(PREVIOUS_DIR)/build/unity/build.ninja || $(VENV)/bin/cmake -S $(PREVIOUS_DIR) -B $(PREVIOUS_DIR)/build/unity -G Ninja \
	    -DVELMORA_INPLACE=ON -DVELMORA_UNITY=ON -DCMAKE_BUILD_TYPE=Release \
	    -DPython_EXECUTABLE=$(abspath $(PY)) \
	    -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)
	CCACHE_BASEDIR=$(abspath $(PREVIOUS_DIR)) $(VENV)/bin/cmake --build $(PREVIOUS_DIR)/build/unity

# Velmora's pandas-2.3 twin, for make bench's pandas 3 against pandas 2.3
# lines: the newest set (constraints.txt) with pandas 2.3.3 instead of
# pandas 3 (its stubs left to pip), and the same wheel as .venv.
PD23_VENV  := .venv-pd23
PD23_PY    := $(PD23_VENV)/bin/python
PD23_STAMP := $(PD23_VENV)/.deps-stamp
$(PD23_STAMP): constraints.txt $(REQUIREMENTS)
	@test -n "$(PYTHON312)" || { echo "python3.12 not found" >&2; exit 1; }
	test -x $(PD23_PY) || $(PYTHON312) -m venv $(PD23_VENV)
	$(PD23_PY) -m pip install -q --upgrade pip -c constraints.txt 2>/dev/null || true
	sed -e 's/^pandas==.*/pandas==2.3.3/' -e '/^pandas-stubs==/d' constraints.txt > $(PD23_VENV)/constraints.txt
	$(PD23_PY) -m pip install -q -c $(PD23_VENV)/constraints.txt -r requirements-dev.txt
	touch $(PD23_STAMP)

install-pd23: install $(PD23_STAMP)
	$(PD23_PY) -m pip install -q --no-deps --force-reinstall $(WHEEL_DIR)/velmora-*.whl

bench: install install-pd23 $(if $(VELMORA_PREVIOUS_TREE),,previous-release)
	VELMORA_PREVIOUS_TREE=$(or $(VELMORA_PREVIOUS_TREE),$(abspath $(PREVIOUS_DIR))/python) \
	    BENCH_PD23_PYTHON=$(abspath $(PD23_PY)) $(PY) bench/run.py

clean:
	rm -rf build dist *.egg-info
	find python/Velmora -name '*.so' -delete

# The documentation (Sphinx, MyST Markdown) into docs/_build/html, warnings as
# errors. The reference pages are written from the built modules and the guide
# examples run, so the package is installed first (DOCS_DEPS= skips that when
# an in-place build is on PYTHONPATH).
DOCS_DEPS ?= install
docs: $(DOCS_DEPS) $(STAMP)
	MPLBACKEND=Agg $(VENV)/bin/sphinx-build -W --keep-going -q -b html docs docs/_build/html
	@echo "docs: file://$(CURDIR)/docs/_build/html/index.html"

# Typed stubs: tools/gen_stubs.py writes a .pyi beside every compiled module
# from the built modules (the types they do not carry come from
# tools/stub_types.py), then the package is installed again with them.
# After an in-place build: `make stubs STUBS_DEPS= PYTHONPATH=python`
STUBS_DEPS ?= install
stubs: $(STUBS_DEPS) $(STAMP)
	$(PY) tools/gen_stubs.py
	$(if $(STUBS_DEPS),$(PIP) install -q --no-build-isolation --no-deps .,)
