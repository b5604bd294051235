# A thin front for scripts/ci and the demo; every target installs what is missing first.
.PHONY: all build test asan demo bench deps clean

all: build

deps:
	scripts/install-deps

build:
	scripts/ci build

test:
	scripts/ci test

asan:
	scripts/ci asan

demo: build
	scripts/demo

bench:
	scripts/bench

clean:
	rm -rf build build-asan build-bench
