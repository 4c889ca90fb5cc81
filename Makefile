# Corvane: make start | make stop | make test | make package | make bench | make fuzz
# The habits CI holds the code to: make format-check | make tidy | make test-thread
BUILD   ?= build
ASAN    ?= build-asan
TSAN    ?= build-tsan
JOBS    ?= $(shell nproc)
# CORVANE_WERROR=ON (as CI sets it) turns every compiler warning into an error.
WERROR  ?= $(if $(CORVANE_WERROR),$(CORVANE_WERROR),OFF)

.PHONY: all deps build configure start stop test test-sanitize test-thread format-check tidy bench fuzz clean package

all: build

deps:
	@scripts/deps.sh

# The build directory set up, and its compile commands (every source the
# build compiles, with its flags) linked at the root for editors and tidy.
configure: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=$(WERROR) >/dev/null
	@ln -sfn $(BUILD)/compile_commands.json compile_commands.json

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

start: build
	@scripts/start.sh $(BUILD)/bin

stop:
	@scripts/stop.sh

# The Debian package, into $(BUILD)/ (corvane_VERSION_ARCH.deb).
package: build
	@cd $(BUILD) && cpack -G DEB

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) -E '^e2e/' --output-on-failure
	@# The whole-system runs each start a BBS with two hosts: a few at a time,
	@# so their timed steps are not starved by fifteen others.
	@ctest --test-dir $(BUILD) -j 4 -R '^e2e/' --output-on-failure

test-sanitize: deps
	@cmake -S . -B $(ASAN) -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON -DCORVANE_WERROR=$(WERROR) >/dev/null
	@cmake --build $(ASAN) -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(ASAN) -j $(JOBS) -E '^e2e/' --output-on-failure
	@# As above, and slower still under the sanitizers.
	@ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(ASAN) -j 4 -R '^e2e/' --output-on-failure

# The kernel's and the link's tests (the programs with threads of their
# own, and the rings they share) under ThreadSanitizer; a report ends the
# test that made it.
test-thread: deps
	@cmake -S . -B $(TSAN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_THREAD_SANITIZE=ON -DCORVANE_WERROR=$(WERROR) >/dev/null
	@cmake --build $(TSAN) -j $(JOBS) --target test_kernel test_link bbskernel pellomir tarnwick
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --test-dir $(TSAN) -j $(JOBS) -L '^(kernel|link)$$' --output-on-failure

# Every C++ source and header in the tree, tracked or new (what .gitignore
# leaves out, the build directories among it, stays out), as .clang-format
# lays it out; the files that differ are named.
format-check: deps
	@git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run -Werror

# clang-tidy with .clang-tidy on every source in the compile commands, the
# headers of ours they include with them; every finding is an error.
# TIDY_FILES=kernel/ checks only the sources whose paths match it.
# The compile commands are GCC's: a warning option clang lacks is let be.
tidy: configure
	@run-clang-tidy -p $(BUILD) -j $(JOBS) -quiet \
	  -extra-arg=-Wno-unknown-warning-option $(TIDY_FILES) >$(BUILD)/tidy.log 2>&1 || \
	  { sed 's/\x1b\[[0-9;]*m//g' $(BUILD)/tidy.log | grep -E -A3 '(warning|error):'; \
	    echo "clang-tidy: findings (all in $(BUILD)/tidy.log)" >&2; exit 1; }

bench: build
	@scripts/bench.sh $(BUILD)

fuzz:
	@scripts/deps.sh --fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCORVANE_FUZZ=ON -DCORVANE_SANITIZE=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/fuzz.sh build-fuzz

clean:
	rm -rf $(BUILD) $(ASAN) $(TSAN) build-fuzz
