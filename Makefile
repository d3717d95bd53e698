# Root build of every component: native code through CMake, Python packages
# through Debian's interpreter.
SHELL := /bin/bash
PYTHON := /usr/bin/python3
JOBS ?= $(shell nproc)
BUILD_DIR ?= build
RELEASE_DIR ?= build-release
BENCH_DIR ?= build-bench
DEMO_DIR ?= build-demo
SANITIZE ?= ON
WERROR ?= OFF
PREFIX ?= /usr
DESTDIR ?=
PYTHON_DIST := $(PREFIX)/lib/python3/dist-packages
DOC_DIR := $(PREFIX)/share/doc
PYTHON_PACKAGES := $(wildcard syslog_ng_mod_velto velto_event_diagnostics)
# What an install lays is the installer's (root's) with a package's modes,
# whoever owns the checkout and whatever its modes and the caller's umask
# (000 or 077): every step that makes a file or folder starts with this,
# and names the mode of each file it lays.
INSTALL_UMASK := umask 022 &&

# The build tool's own makes run below this one: without this each of them
# writes "Entering directory" and "Leaving directory" around its work.
MAKEFLAGS += --no-print-directory

export ASAN_OPTIONS ?= detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS ?= print_stacktrace=1:halt_on_error=1
export PYTHONDONTWRITEBYTECODE := 1

.PHONY: all deps configure build check test test-native test-python bench configure-install install stage install-python install-stand-ins demo demo-install clean

all: build

deps:
	@scripts/install-deps

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Debug -DVELTO_SANITIZE=$(SANITIZE) \
	  -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)

# What make check does and how long it takes, said before it starts: a
# first run on a fresh clone took 18 to 34 minutes on 8 processors at a
# load of 20 to 50 (as root, the stage's optimised build included).
ifneq ($(filter check,$(MAKECMDGOALS)),)
ifeq ($(shell id -u),0)
$(info make check: installs the Debian packages that are missing, builds everything with the sanitizers into $(BUILD_DIR)/ (Debug) and the optimised tree of the installed-system tests into $(BUILD_DIR)/stage-build, then runs every test)
else
$(info make check: checks that the Debian packages it needs are installed, builds everything with the sanitizers into $(BUILD_DIR)/ (Debug), then runs every test that needs no root (those that need root are reported skipped, and the optimised tree of the installed-system tests is not built))
endif
$(info make check: a first run takes about 20 to 35 minutes on 8 processors, longer on fewer or on a busy machine; a later one builds only what changed)
endif

# CTest and the Python tests of each group run beside each other, each
# runner's output whole when it ends; every one runs, and the target fails
# if any failed.
check: deps build
	@$(MAKE) --no-print-directory -k -j --output-sync=target test-native $(PYTEST_GROUPS)

test: test-native test-python

# TEST_TIMEOUT only stops a hung test: on a busy machine a heavy one (a
# pytest file that runs the sanitized zolk-adm hundreds of times) takes
# several times its time on an idle one, yet never 20 minutes; a hang then
# fails the run in that time rather than holding it for an hour.
TEST_TIMEOUT ?= 1200

# The packaging tests' optimised build (tests/harness/stage-install) too.
# CTest's summary names the skipped tests; the reason of each follows it,
# read from the tests' output in CTest's report (tests/harness/ctest_skips.py).
# Output past CTest's limit is cut in its middle: a reason or a failure's
# end comes last.
CTEST_REPORT = $(abspath $(BUILD_DIR))/Testing/Temporary/report.xml

test-native:
	@rm -f $(CTEST_REPORT); rc=0; \
	echo "ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT)"; \
	STAGE_JOBS=$(JOBS) ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS) --timeout $(TEST_TIMEOUT) \
	  --test-output-truncation middle --output-junit $(CTEST_REPORT) || rc=$$?; \
	[ ! -e $(CTEST_REPORT) ] || $(PYTHON) -m tests.harness.ctest_skips $(CTEST_REPORT); \
	exit $$rc

test-python:
	$(PYTHON) -m pytest -q -rs

# pytest's test folders (pytest.ini's testpaths), one process per group:
# the tests that run in a namespace or start a real daemon apart from the
# others of their folder. A folder added to testpaths joins a group here.
PYTEST_GROUPS := test-python-plugins-ns test-python-plugins test-python-diagnostics-ns \
  test-python-diagnostics test-python-others
test-python-plugins-ns: PYTEST_ARGS := syslog_ng_mod_velto/tests -m 'ns or daemon'
test-python-plugins: PYTEST_ARGS := syslog_ng_mod_velto/tests -m 'not (ns or daemon)'
test-python-diagnostics-ns: PYTEST_ARGS := velto_event_diagnostics/tests -m 'ns or daemon'
test-python-diagnostics: PYTEST_ARGS := velto_event_diagnostics/tests -m 'not (ns or daemon)'
test-python-others: PYTEST_ARGS := tests/harness/tests demo/tests scripts/tests
.PHONY: $(PYTEST_GROUPS)

$(PYTEST_GROUPS):
	$(PYTHON) -m pytest -q -rs $(PYTEST_ARGS)

# Every benchmark runs, whatever another's outcome; the run ends with the
# summary of all figures (tests/harness/bench_report.py) and fails only when
# a benchmark failed to run.
BENCH_REPORT = $(abspath $(BENCH_DIR))/figures.jsonl

bench: deps
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVELTO_SANITIZE=OFF \
	  -DVELTO_BENCH=ON -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)
	cmake --build $(BENCH_DIR) -j $(JOBS)
	@rm -f $(BENCH_REPORT); rc=0; export VELTO_BENCH_REPORT=$(BENCH_REPORT); \
	if cmake --build $(BENCH_DIR) --target help | grep run-benchmarks >/dev/null; then \
	  cmake --build $(BENCH_DIR) --target run-benchmarks -- -k || rc=1; fi; \
	for b in $(wildcard */bench/bench_*.py); do \
	  echo "== $$b"; $(PYTHON) $$b || rc=1; done; \
	$(PYTHON) -m tests.harness.bench_report summary $(BENCH_REPORT); \
	exit $$rc

# Installs an optimised build without sanitizers or tests (WERROR=ON: with
# warnings as errors). configure-install only configures that build.
configure-install:
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTO_SANITIZE=OFF \
	  -DVELTO_WERROR=$(WERROR) -DBUILD_TESTING=OFF -DCMAKE_INSTALL_PREFIX=$(PREFIX)

install: configure-install
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	$(MAKE) --no-print-directory stage FROM=$(RELEASE_DIR) DESTDIR=$(DESTDIR)

# Lays out what a build tree installs under DESTDIR, without building:
# the native tree, the Python packages and the components' own files.
# Without FROM it stops before any prerequisite has run.
ifneq ($(filter stage,$(MAKECMDGOALS)),)
ifeq ($(FROM),)
$(error stage: FROM=<build dir> is required)
endif
endif
stage: install-python
	$(INSTALL_UMASK) DESTDIR=$(DESTDIR) cmake --install $(FROM)

# The stand-ins of the two platform libraries, for trying the system on a
# machine without the target system (never for production), laid as the
# target system's packages lay the real ones: each library under its
# soname, the link a build links through, and the headers; on the running
# system the loader's cache is brought up to date. Built in the optimised
# tree if it is not yet.
STAND_IN_LIBDIR := $(PREFIX)/lib/$(shell gcc -print-multiarch)
STAND_IN_LIBRARIES := platform/libkmr/libkmr.so.3 platform/libtorvik-aud/lib/libtorvik-aud.so.3
STAND_IN_HEADERS := platform/libkmr/include/kmr.h platform/libtorvik-aud/include/torvik-aud.h

install-stand-ins: configure-install
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target kmr torvik-aud
	$(INSTALL_UMASK) install -d "$(DESTDIR)$(STAND_IN_LIBDIR)" "$(DESTDIR)$(PREFIX)/include"
	@$(INSTALL_UMASK) set -e; for lib in $(STAND_IN_LIBRARIES); do \
	  name=$$(basename "$$lib"); \
	  install -m 0644 "$(RELEASE_DIR)/$$lib" "$(DESTDIR)$(STAND_IN_LIBDIR)/$$name"; \
	  ln -sfn "$$name" "$(DESTDIR)$(STAND_IN_LIBDIR)/$${name%.3}"; \
	done
	$(INSTALL_UMASK) install -m 0644 $(STAND_IN_HEADERS) "$(DESTDIR)$(PREFIX)/include/"
ifeq ($(DESTDIR),)
	ldconfig
endif

# The road of one event on a fresh install, inside a private namespace; it
# writes outside it only in $(DEMO_DIR). The road ends with its verdict.
DEMO_INSTALL_LOG := $(DEMO_DIR)/install.log

demo:
	@[ "$$(id -u)" -eq 0 ] || { echo "make demo: needs root (private mount and PID namespaces)" >&2; exit 1; }
	@$(MAKE) --no-print-directory deps
	@$(MAKE) --no-print-directory demo-install
	@$(PYTHON) demo/road.py --work $(DEMO_DIR) --build $(RELEASE_DIR) --install-log $(DEMO_INSTALL_LOG)

# The demo's install (DEMO_BUILD, the build whose output is logged): its
# build output goes to its own log while its progress is shown. On a
# terminal make tells its sub-makes so and the build tool colours its lines:
# the logged build is told nothing, so its log is plain text.
DEMO_BUILD = $(MAKE) --no-print-directory install DESTDIR=$(CURDIR)/$(DEMO_DIR)/stage

# A tree built before is brought up to date: only what changed is built.
demo-install:
	@rm -rf $(DEMO_DIR)/stage
	@mkdir -p $(DEMO_DIR)
	@if [ -e $(RELEASE_DIR)/CMakeCache.txt ]; then \
	  echo "demo: bringing the optimised tree in $(RELEASE_DIR) up to date (only what changed"\
	    "since its last build is built) and installing it into $(DEMO_DIR)/stage"\
	    "(its output: $(DEMO_INSTALL_LOG))"; \
	else \
	  echo "demo: building the optimised tree in $(RELEASE_DIR) and installing it into"\
	    "$(DEMO_DIR)/stage; a first build needs about 20 minutes of processor time, longer"\
	    "on a busy machine (its output: $(DEMO_INSTALL_LOG))"; \
	fi
	@set -o pipefail; env -u MAKE_TERMOUT -u MAKE_TERMERR $(DEMO_BUILD) 2>&1 \
	  | $(PYTHON) demo/build_progress.py $(DEMO_INSTALL_LOG) \
	  || { echo "demo: FAILED at the install, its log: $(DEMO_INSTALL_LOG)"; exit 1; }

# The Python packages (and what components add here), without the native
# build, so that tests can stage them. Each README goes where Debian keeps
# documentation, under the package's name spelt with hyphens. The copy
# takes neither the checkout's owner nor its modes: folders 0755, modules
# 0644 (0755 where the checkout has the file executable). A package folder
# holding a symbolic link is refused: laid, the link would lead code that
# root runs to a file outside the install (the checkout owner's, say).
install-python:
	@$(INSTALL_UMASK) for pkg in $(PYTHON_PACKAGES); do \
	  install -d "$(DESTDIR)$(PYTHON_DIST)"; \
	  links=$$(find "$$pkg" \( -name tests -o -name bench -o -name __pycache__ \) -prune -o -type l -print); \
	  if [ -n "$$links" ]; then \
	    echo "install-python: not installed: symbolic links in the checkout would lead installed code to" \
	      "files outside it:" $$links >&2; \
	    exit 1; \
	  fi; \
	  rm -rf "$(DESTDIR)$(PYTHON_DIST)/$$pkg"; \
	  tar -C . --exclude=tests --exclude=bench --exclude=__pycache__ \
	    --exclude=install.mk --exclude=CMakeLists.txt --exclude=README.md --exclude=DEVELOPERS.md \
	    --exclude=dbus-policy --exclude="$$pkg/data" --exclude="$$pkg/man" \
	    --mode=u=rwX,go=rX -cf - "$$pkg" \
	    | tar -C "$(DESTDIR)$(PYTHON_DIST)" --no-same-owner -xf -; \
	  install -D -m 0644 "$$pkg/README.md" "$(DESTDIR)$(DOC_DIR)/$${pkg//_/-}/README.md"; \
	done

clean:
	rm -rf $(BUILD_DIR) $(RELEASE_DIR) $(BENCH_DIR) $(DEMO_DIR)

# A component adds its own install steps as prerequisites of "stage" or
# "install-python" here.
-include $(wildcard */install.mk)
