# A thin front for scripts/ci and the demo; every target installs what is missing first.
.PHONY: all check build test asan install package demo bench fuzz deps clean

# Where `make install` puts zelkor; KEEP_DEBUG_INFO=1 installs it unstripped.
PREFIX ?= $(HOME)/.local
KEEP_DEBUG_INFO ?=

all: build

deps:
	scripts/install-deps

check:
	scripts/ci check

build:
	scripts/ci build

test:
	scripts/ci test

asan:
	scripts/ci asan

install:
	scripts/ci install $(if $(KEEP_DEBUG_INFO),--keep-debug-info) "$(PREFIX)"

package:
	scripts/ci package

demo: build
	scripts/demo

bench:
	scripts/bench

# FUZZ_SECONDS per target (default 60).
fuzz:
	scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-bench build-fuzz
