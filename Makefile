# Everything from a fresh machine: `make demo` and `make test`.
SHELL := /bin/bash
VENV := .venv
PY := $(VENV)/bin/python
PIP := $(VENV)/bin/pip
JOBS ?= $(shell nproc)
APT_PACKAGES := g++ cmake make libmimalloc-dev libgtest-dev clang libclang-rt-14-dev libmpfr-dev qemu-user
STAMP := build/.stamps
# Builds nest make in make: no "Entering directory" lines around every step.
MAKEFLAGS += --no-print-directory

.PHONY: demo test deps apt venv module cpp cpp-asan cpp-tsan test-cpp test-asan test-tsan test-py fuzz fuzz-json \
        fuzz-py test-imports test-layers test-cross bench clean

demo: deps module
	$(PY) examples/augment.py

test: deps module cpp cpp-asan cpp-tsan
	$(MAKE) test-cpp test-asan test-tsan fuzz test-py test-imports test-layers test-cross

deps: $(STAMP)/apt $(STAMP)/venv

# Debian packages: install only what is missing.
$(STAMP)/apt:
	@missing=""; for p in $(APT_PACKAGES); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing >/dev/null; \
	fi
	@mkdir -p $(STAMP) && touch $@

$(STAMP)/venv: requirements-dev.txt
	@test -x $(PY) || python3 -m venv $(VENV)
	$(PIP) install -q --disable-pip-version-check -r requirements-dev.txt
	@mkdir -p $(STAMP) && touch $@

# The Python package, built by scikit-build-core into the venv.
module: deps
	$(PIP) install -q --disable-pip-version-check --no-build-isolation --no-deps \
	  -Cbuild-dir=build/py .

build/cpp/Makefile: deps
	cmake -S . -B build/cpp -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=ON -DKELVO_BUILD_PYTHON=OFF >/dev/null

build/asan/Makefile: deps
	CXX=g++ cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DKELVO_BUILD_TESTS=ON -DKELVO_BUILD_PYTHON=OFF -DKELVO_SANITIZE=ON >/dev/null

build/tsan/Makefile: deps
	cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
	  -DKELVO_BUILD_TESTS=ON -DKELVO_BUILD_PYTHON=OFF -DKELVO_TSAN=ON >/dev/null

cpp: build/cpp/Makefile
	cmake --build build/cpp -j $(JOBS)

cpp-asan: build/asan/Makefile
	cmake --build build/asan -j $(JOBS)

# The test binary only: the ThreadSanitizer run picks its tests by name.
cpp-tsan: build/tsan/Makefile
	cmake --build build/tsan -j $(JOBS) --target kelvo_tests

# CTest names every test twice as it runs: only the failures, the skipped
# tests and the summary are shown.
CTEST_BRIEF := grep -v -E '^ +Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +\#[0-9]+: .* Passed +[0-9.]+ sec$$'

test-cpp:
	@set -o pipefail; ctest --test-dir build/cpp --output-on-failure -j $(JOBS) | $(CTEST_BRIEF)

test-asan:
	@set -o pipefail; ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/asan --output-on-failure -j $(JOBS) | $(CTEST_BRIEF)

# The thread pools, the pipeline and its batches under ThreadSanitizer. The
# fork test's child uses only the pool, hence die_after_fork=0.
TSAN_TESTS := *Pool*:Pipeline*
test-tsan:
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0 \
	  build/tsan/tests/cpp/kelvo_tests --gtest_filter='$(TSAN_TESTS)' --gtest_brief=1

# The fuzzers, each for a bounded time: the JSON reader's libFuzzer target
# (built by fuzz/run.sh), then random calls into the installed module (`make module`).
FUZZ_PY_SECONDS ?= 30
fuzz: fuzz-json fuzz-py

fuzz-json:
	@bash fuzz/run.sh

fuzz-py:
	$(PY) fuzz/fuzz_binding.py --seconds $(FUZZ_PY_SECONDS)

test-py:
	$(PY) -m pytest -q tests/python

# No elementary function of the C library in the installed module: the engine
# computes its own, the same on every processor.
test-imports:
	@$(PY) tests/cross/libm_imports.py

# Each folder of core/src includes only itself and the folders below it, and
# no header outside json/ pulls in the JSON reader.
test-layers:
	@$(PY) tests/cross/layers.py

# One digest of every transform, natively, with KELVO_FORCE_SCALAR=1, with the
# C library on its paths for processors without AVX or FMA, and under an
# emulated processor without AVX (qemu-user): all four must agree.
test-cross:
	@$(PY) tests/cross/digest.py --compare

bench: deps module
	$(PY) bench/run_all.py

clean:
	rm -rf build
