# Velmora developer commands. `make demo` and `make test` work on a fresh machine.
SHELL := /bin/bash
VENV  := .venv
PY    := $(VENV)/bin/python
PIP   := $(PY) -m pip

# python3.12 as found on PATH, else the pyenv copy these machines carry.
PYTHON312 := $(shell for c in python3.12 $$(ls -d $${PYENV_ROOT:-$$HOME/.pyenv}/versions/3.12*/bin/python3.12 2>/dev/null); do \
                 $$c -c 'import sys; assert sys.version_info[:2]==(3,12)' >/dev/null 2>&1 && { echo $$c; break; }; done)

STAMP := $(VENV)/.deps-stamp

.PHONY: demo test install dev bench clean

$(STAMP): constraints.txt requirements.txt requirements-dev.txt
	@test -n "$(PYTHON312)" || { echo "python3.12 not found" >&2; exit 1; }
	test -x $(PY) || $(PYTHON312) -m venv $(VENV)
	$(PIP) install -q --upgrade pip -c constraints.txt 2>/dev/null || true
	$(PIP) install -q -c constraints.txt -r requirements-dev.txt
	touch $(STAMP)

# Wheel build through scikit-build-core; its build dir persists under build/ so
# a rebuild only recompiles the modules whose sources changed.
install: $(STAMP)
	$(PIP) install -q --no-build-isolation --no-deps .

demo: install
	MPLBACKEND=Agg $(PY) examples/credit_demo.py

test: install
	cd tests && MPLBACKEND=Agg ../$(PY) -m pytest -q

# In-place build for development: the extension files land next to the
# package's Python files, so `PYTHONPATH=. pytest tests/...` runs the tree.
# `make dev TARGET=Cut_Engine` rebuilds one module; BUILD picks the build dir.
BUILD ?= build/dev
dev: $(STAMP)
	test -f $(BUILD)/build.ninja || $(VENV)/bin/cmake -S . -B $(BUILD) -G Ninja \
	    -DVELMORA_INPLACE=ON -DCMAKE_BUILD_TYPE=Release \
	    -DPython_EXECUTABLE=$(abspath $(PY)) \
	    -Dpybind11_DIR=$$($(PY) -m pybind11 --cmakedir)
	$(VENV)/bin/cmake --build $(BUILD) $(if $(TARGET),--target $(TARGET),)

bench: install
	$(PY) bench/run.py

clean:
	rm -rf build dist *.egg-info
	find Velmora -name '*.so' -delete
