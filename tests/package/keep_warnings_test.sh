#!/usr/bin/env bash
# scripts/keep-warnings as build/'s compiler launcher, on a one-file CMake project: a warning is
# kept next to its object and goes once the object compiles clean, a failed compile fails the
# build and leaves nothing behind, and a command without an object runs as it is.
#   keep_warnings_test.sh SOURCE
set -euo pipefail
source=$(realpath "$1")
work=$(realpath "$(mktemp -d)")
trap 'rm -rf "$work"' EXIT
# The compiler quotes names with ASCII quotes in the C locale.
export LC_ALL=C

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cat >"$work/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(kept LANGUAGES CXX)
add_library(kept STATIC kept.cpp)
target_compile_options(kept PRIVATE -Wall)
CMAKE
echo 'int kept() { int unused = 1; return 0; }' >"$work/kept.cpp"
cmake -S "$work" -B "$work/build" -G Ninja "-DCMAKE_CXX_COMPILER_LAUNCHER=$source/scripts/keep-warnings" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; fail "configure failed"; }
warnings=$work/build/CMakeFiles/kept.dir/kept.cpp.o.warnings

cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "a warning failed the build"; }
grep -q "unused variable 'unused'" "$work/build.log" || fail "the warning was not shown: $(cat "$work/build.log")"
grep -q "unused variable 'unused'" "$warnings" 2>/dev/null || fail "the warning was not kept in $warnings"

echo 'int kept() { return 0; }' >"$work/kept.cpp"
cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log" >&2; fail "the clean build failed"; }
[[ ! -e $warnings ]] || fail "the warning stayed after a clean compile"

echo 'int kept() { return undeclared; }' >"$work/kept.cpp"
! cmake --build "$work/build" >"$work/build.log" 2>&1 || fail "a compile error did not fail the build"
grep -q "'undeclared' was not declared" "$work/build.log" || fail "the error was not shown: $(cat "$work/build.log")"
leftovers=$(find "$work/build" -name '*.warnings' -o -name '*.diagnostics')
[[ -z $leftovers ]] || fail "a failed compile left $leftovers"

[[ $("$source/scripts/keep-warnings" echo no object) == "no object" ]] || fail "a command without -o did not run as it is"
echo "ok: keep-warnings"
