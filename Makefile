# Corvane: make start | make stop | make test | make package | make bench | make fuzz
BUILD   ?= build
ASAN    ?= build-asan
JOBS    ?= $(shell nproc)
# CORVANE_WERROR=ON (as CI sets it) turns every compiler warning into an error.
WERROR  ?= $(if $(CORVANE_WERROR),$(CORVANE_WERROR),OFF)

.PHONY: all deps build start stop test test-sanitize bench fuzz clean package

all: build

deps:
	@scripts/deps.sh

build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=$(WERROR) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)
	@# Editors and clang-tidy find the compile commands at the root.
	@ln -sfn $(BUILD)/compile_commands.json compile_commands.json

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

bench: build
	@scripts/bench.sh $(BUILD)

fuzz:
	@scripts/deps.sh --fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCORVANE_FUZZ=ON -DCORVANE_SANITIZE=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS)
	@scripts/fuzz.sh build-fuzz

clean:
	rm -rf $(BUILD) $(ASAN) build-fuzz
