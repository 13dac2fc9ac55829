# Thin wrapper around CMake: the optimised build in build/, the sanitizer build in build-san/,
# the ThreadSanitizer build of the read-ahead and end-to-end tests in build-tsan/.
BUILD := build
SAN_BUILD := build-san
TSAN_BUILD := build-tsan
SAN_CXX := $(shell command -v clang++ 2>/dev/null || echo g++)
SAN_FUZZ := $(if $(findstring clang,$(SAN_CXX)),ON,OFF)

.PHONY: all test test-ready test-release test-sanitize test-tsan demo fuzz bench soak format clean

# The tool alone, so that it builds without GoogleTest; `make test` builds everything.
all: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target wrnidx

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release

$(SAN_BUILD)/build.ninja:
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DWRNIDX_SANITIZE=ON -DWRNIDX_FUZZ=$(SAN_FUZZ)

test: test-release test-sanitize test-tsan

# The unit and end-to-end tests need GoogleTest; without it no suite runs, for one that ran
# would pass with most of its tests missing. The Windows build's tests need its sources too.
WIN_GTEST_SOURCE = $(or $(shell sed -n 's/^WRNIDX_GTEST_SOURCE:PATH=//p' \
  $(WIN_BUILD)/CMakeCache.txt 2>/dev/null),/usr/src/googletest)
test-ready: $(BUILD)/build.ninja
	@cmake $(BUILD) >/dev/null
	@if ! grep -q '^WRNIDX_HAS_GTEST:INTERNAL=ON$$' $(BUILD)/CMakeCache.txt; then \
	  printf '%s\n' "make test: GoogleTest is not installed; the unit and end-to-end tests need it," \
	    "so no suite was run. Debian: apt-get install libgtest-dev (and googletest for the" \
	    "Windows build's tests), or the whole install line of the README's set-up." >&2; \
	  exit 1; \
	fi
	@if [ -n "$(WIN_CXX)" ] && [ -n "$(WIN_WINE)" ] && \
	  [ ! -f "$(WIN_GTEST_SOURCE)/CMakeLists.txt" ]; then \
	  printf '%s\n' "make test: the GoogleTest sources for the Windows build's tests are not in" \
	    "$(WIN_GTEST_SOURCE), so no suite was run. Debian: apt-get install googletest." >&2; \
	  exit 1; \
	fi

# Each test target configures its build again first: a tool or library installed since the
# last run (GoogleTest, clang's runtime, Wine) is then found, without `make clean`.
test-release: test-ready $(BUILD)/build.ninja
	cmake $(BUILD) >/dev/null
	cmake --build $(BUILD)
	cd $(BUILD) && ctest --output-on-failure -j$$(nproc)

test-sanitize: test-ready $(SAN_BUILD)/build.ninja
	cmake $(SAN_BUILD) >/dev/null
	cmake --build $(SAN_BUILD)
	cd $(SAN_BUILD) && ctest --output-on-failure -j$$(nproc)

$(TSAN_BUILD)/build.ninja:
	cmake -S . -B $(TSAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=$(SAN_CXX) \
	  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DWRNIDX_TSAN=ON

# The tests that run worker threads: the read-ahead ones, the host contract, two parses at once,
# and every end-to-end run of the tool.
test-tsan: test-ready $(TSAN_BUILD)/build.ninja
	cmake $(TSAN_BUILD) >/dev/null
	cmake --build $(TSAN_BUILD) --target wrnidx wrnidx_e2e_tests wrnidx_tests
	cd $(TSAN_BUILD) && TSAN_OPTIONS="halt_on_error=1 exitcode=66 atexit_sleep_ms=0" \
	  ctest --output-on-failure -j$$(nproc) -R '^(ReadHeaderBlock|ReadAhead|SystemHostTest|HostDouble|FailureLine|FailedRun|InterruptedRun|DeleteEmptyFile|RacingWriter|LeftoverFile|FollowSymlink|Corpus|ReindexDirectory|RecordFormat|ScanStore|CommandLine|WriteRecord|FailFileOperation|RunSummary|WriterOrder)\.'

fuzz: $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD)
	cd $(SAN_BUILD) && ctest --output-on-failure -R _fuzzer

demo: all
	rm -rf $(BUILD)/demo
	cp -R examples/store $(BUILD)/demo
	@# The last directory's progress marks have no line end of their own.
	cd $(BUILD)/demo && ../wrnidx all; status=$$?; echo; echo "(exit status $$status)"
	@echo
	@echo "Files written (| is the field separator 0xDE, M- bytes are PC code page letters):"
	@cd $(BUILD)/demo && for f in LISTFOLD.DAT LISTNEWS.DAT */FOLDER.BAG */NEWSGRP.BAG; do \
	  [ -f "$$f" ] || continue; echo "== $$f"; tr '\336' '|' < "$$f" | cat -v | sed 's/\^M$$//'; done

# Benchmark: `make bench` (stores of 10^4 and 10^5 messages), `make bench SIZE=1000000`.
bench: $(BUILD)/build.ninja
	cmake --build $(BUILD) --target store_perftest
	$(BUILD)/store_perftest --markdown $(BUILD)/bench-results.md $(SIZE)

# Writers change the store while the sanitizer build runs over it again and again.
SOAK_SECONDS ?= 60
soak: $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) --target wrnidx wrnidx_reopening_writer
	tests/soak.sh $(SAN_BUILD)/wrnidx $(SOAK_SECONDS) $(SAN_BUILD)/wrnidx_reopening_writer

format:
	clang-format -i $$(git ls-files 'src/*.cc' 'src/*.h' 'tests/*.cc' 'tests/*.h' 'fuzz/*.cc' 'bench/*.cc')

clean:
	rm -rf $(BUILD) $(SAN_BUILD) $(TSAN_BUILD)

# ---- Installation and packaging -------------------------------------------------------------
# `make install PREFIX=/usr DESTDIR=/tmp/x` puts the tool under /tmp/x/usr; PREFIX defaults to
# /usr/local. `make uninstall` with the same PREFIX and DESTDIR removes those files again.
# The version is the one of project() in CMakeLists.txt; the package's maintainer is set with
# `make package MAINTAINER="Name <address>"`, kept in $(BUILD) for later runs.
PREFIX ?= /usr/local
VERSION := ${shell sed -n 's/^project(wrnidx VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt}
WIN_BUILD := build-win
WIN_ZIP_NAME := wrnidx-$(VERSION)-windows

.PHONY: install uninstall package windows-zip fresh-check

install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)" --strip

# The files `make install` puts in place (CMakeLists.txt's install() lines), named here so that
# removing them builds nothing and needs no build directory; install_test.sh checks that
# uninstalling leaves nothing of an install behind. Of the directories only the tool's own
# documentation directory goes.
INSTALLED_FILES := bin/wrnidx share/man/man1/wrnidx.1 share/doc/wrnidx/README.md \
  share/doc/wrnidx/LICENSE share/bash-completion/completions/wrnidx
uninstall:
	@for f in $(INSTALLED_FILES); do \
	  path="$(DESTDIR)$(PREFIX)/$$f"; \
	  if [ -e "$$path" ] || [ -L "$$path" ]; then rm -f "$$path" && echo "removed $$path"; fi; \
	done; \
	rmdir "$(DESTDIR)$(PREFIX)/share/doc/wrnidx" 2>/dev/null || true

package: $(BUILD)/build.ninja
	$(if $(MAINTAINER),cmake $(BUILD) -DWRNIDX_MAINTAINER="$(MAINTAINER)" >/dev/null)
	cmake --build $(BUILD) --target wrnidx wrnidx_debian_files
	cd $(BUILD) && cpack -G DEB

# The .exe stripped, the README, the licence and the manual page as text, with CR LF line ends.
windows-zip:
	$(MAKE) windows
	sh dist/windows-zip.sh . $(WIN_BUILD)/wrnidx.exe $(WIN_BUILD)/$(WIN_ZIP_NAME).zip \
	  "$$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' $(WIN_BUILD)/CMakeCache.txt)"
	@echo "$(WIN_BUILD)/$(WIN_ZIP_NAME).zip"

# Sets the project up as a new user would, in two minimal Debian systems under build/ (root and
# debootstrap needed; not part of `make test`).
fresh-check:
	bash .ci/fresh-check

# ---- Windows build, tested under Wine -------------------------------------------------------
# `make windows` cross-compiles build-win/wrnidx.exe with MinGW-w64 (Debian:
# g++-mingw-w64-x86-64-posix). With Wine present too (Debian: wine64), `make test` runs the
# Windows unit tests and build/'s end-to-end suite against the .exe under Wine.
WIN_BUILD := build-win
WIN_CXX := $(shell command -v x86_64-w64-mingw32-g++-posix 2>/dev/null)
WIN_WINE := $(shell command -v wine64 2>/dev/null || ls /usr/lib/wine/wine64 2>/dev/null)

.PHONY: windows test-windows bench-windows clean-windows

windows: $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) --target wrnidx

$(WIN_BUILD)/build.ninja:
	cmake -S . -B $(WIN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DWRNIDX_E2E_TESTS_BINARY=$(abspath $(BUILD))/wrnidx_e2e_tests

# When every suite has passed: every test that was skipped, and why, in one list. This rule's
# prerequisites are the first make takes up, so test-ready stands first among them.
test: test-ready test-windows
	@sh tests/skip_summary.sh $(SKIP_SUMMARY_WINDOWS) release=$(BUILD) sanitizers=$(SAN_BUILD) \
	  tsan=$(TSAN_BUILD)

ifneq ($(and $(WIN_CXX),$(WIN_WINE)),)
SKIP_SUMMARY_WINDOWS := windows=$(WIN_BUILD)
test-windows: test-ready $(BUILD)/build.ninja $(WIN_BUILD)/build.ninja
	cmake --build $(BUILD) --target wrnidx_e2e_tests
	cmake $(WIN_BUILD) >/dev/null
	cmake --build $(WIN_BUILD)
	cd $(WIN_BUILD) && ctest --output-on-failure -j$$(nproc)
else
WIN_MISSING := they need MinGW-w64 (x86_64-w64-mingw32-g++-posix, Debian: \
  g++-mingw-w64-x86-64-posix) and Wine (wine64, Debian: wine64)
SKIP_SUMMARY_WINDOWS := --not-run "the Windows tests: $(WIN_MISSING)"
test-windows: test-ready
	@echo "SKIPPED the Windows tests: $(WIN_MISSING)"
endif

# The .exe against its Win32 floor and against itself without read-ahead workers under Wine:
# `make bench-windows`, `... SIZE=100000 ROUNDS=21`.
bench-windows: $(WIN_BUILD)/build.ninja
	cmake --build $(WIN_BUILD) --target wrnidx wrnidx_one_thread wrnidx_floor
	sh bench/wine_perftest.sh $(abspath $(WIN_BUILD))/wrnidx.exe \
	  $(abspath $(WIN_BUILD))/wrnidx_one_thread.exe $(abspath $(WIN_BUILD))/wrnidx_floor.exe \
	  $(WIN_WINE) $(or $(SIZE),10000) $(or $(ROUNDS),7)

clean: clean-windows

clean-windows:
	rm -rf $(WIN_BUILD)
