#!/usr/bin/env bash
# zelkor as a user gets it, run with the build folder out of reach.
#   installed_test.sh deb|install|lintian BUILD SOURCE VERSION
# deb: builds the Debian package from BUILD with CPack, checks its fields and files, that it is
# stripped, runs no maintainer script and has its debug information in the dbgsym package, and
# unpacks it with dpkg-deb -x. install: `cmake --install BUILD --strip` into a temporary prefix.
# lintian: the package and its dbgsym package pass lintian without an error or a warning (the
# test is skipped, exit 77, where lintian is not installed). Then, for deb and install, the
# installed zelkor prints its version, the telemetry of a sample repository and an MCP
# exchange, and writes a memory to the dev service, each with BUILD hidden under an empty mount
# (where a private mount namespace can be had) and the dynamic loader traced: no library may
# come from BUILD, nor any path into it be tried; the HTTP library is loaded by the request
# alone, from the installed folder. Without it, a request fails with one line.
set -euo pipefail
kind=$1
build=$(realpath "$2")
source=$(realpath "$3")
version=$4
work=$(realpath "$(mktemp -d)")
# shellcheck source=../support/dev_service.sh
source "$source/tests/support/dev_service.sh"
trap 'stop_dev_service; rm -rf "$work"' EXIT
unset LD_LIBRARY_PATH LD_PRELOAD
export ZELKOR_HOME=$work/home NO_COLOR=1

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

expect_equal() { # ACTUAL EXPECTED WHAT
  [[ $1 == "$2" ]] || fail "$3: expected
$2
got
$1"
}

# Runs a command with BUILD replaced by an empty folder, in a mount namespace of its own.
hide=()
if unshare --mount true 2>/dev/null; then
  hide=(unshare --mount)
elif unshare --mount --map-root-user true 2>/dev/null; then
  hide=(unshare --mount --map-root-user)
fi
hidden() {
  if ((${#hide[@]} == 0)); then
    "$@"
  else
    "${hide[@]}" sh -c 'mount -t tmpfs -o size=4k,mode=000 none "$0" && exec "$@"' "$build" "$@"
  fi
}
if ((${#hide[@]} == 0)); then
  echo "note: no private mount namespace here; BUILD stays visible and only the loader trace proves it unused"
else
  expect_equal "$(hidden ls -A "$build")" "" "the build folder, hidden"
fi

# The package and its dbgsym package, built from BUILD by CPack into $work/package.
build_deb() {
  cpack --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
  deb=$work/package/zelkor_${version}_$(dpkg --print-architecture).deb
  ddeb=$work/package/zelkor-dbgsym_${version}_$(dpkg --print-architecture).ddeb
  [[ -f $deb && -f $ddeb ]] || fail "no $deb and $ddeb: $(ls "$work/package")"
}

# No symbol table and no debug section: what `strip` leaves.
expect_stripped() { # FILE...
  local file
  for file in "$@"; do
    ! readelf -S --wide "$file" | grep -E ' \.(symtab|debug_[a-z]+) ' || fail "$file is not stripped"
  done
}

case $kind in
lintian)
  if ! command -v lintian >/dev/null; then
    echo "skipped: lintian is not installed (scripts/install-deps package installs it)"
    exit 77
  fi
  build_deb
  # Informational tags are shown, not failed on: the ones left are listed by the run.
  lintian --info --display-info --fail-on error,warning "$deb" "$ddeb" || fail "lintian found errors or warnings"
  echo "ok: lintian"
  exit 0
  ;;
deb)
  build_deb
  expect_equal "$(dpkg-deb -f "$deb" Package Version Architecture)" \
    "Package: zelkor
Version: $version
Architecture: $(dpkg --print-architecture)" "the package's fields"
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libc6 libstdc++6 libcurl4 libyaml-cpp libfmt libspdlog libsimdjson; do
    [[ ", $depends" == *", $library"* ]] || fail "Depends lacks $library: $depends"
  done
  [[ $depends != *zelkor* ]] || fail "Depends names zelkor's own libraries: $depends"
  # Private libraries need no ldconfig: nothing runs as the package is installed or removed.
  expect_equal "$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sort)" "./
./control
./md5sums" "the package's control files"
  expect_equal "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)" \
    "./usr/bin/zelkor
./usr/lib/zelkor/libzelkor_cli.so
./usr/lib/zelkor/libzelkor_device_login.so
./usr/lib/zelkor/libzelkor_entire.so
./usr/lib/zelkor/libzelkor_foundation.so
./usr/lib/zelkor/libzelkor_host.so
./usr/lib/zelkor/libzelkor_http.so
./usr/lib/zelkor/libzelkor_memory_writer.so
./usr/lib/zelkor/libzelkor_snapshot_delta.so
./usr/share/bash-completion/completions/zelkor
./usr/share/doc/zelkor/changelog.gz
./usr/share/doc/zelkor/copyright
./usr/share/fish/vendor_completions.d/zelkor.fish
./usr/share/man/man1/zelkor.1.gz
./usr/share/zsh/vendor-completions/_zelkor" "the package's files"
  dpkg-deb -x "$deb" "$work/root"
  prefix=$work/root/usr
  expect_stripped "$prefix/bin/zelkor" "$prefix"/lib/zelkor/*.so
  expect_equal "$(gzip -dc "$prefix/share/doc/zelkor/changelog.gz" | head -n 1)" \
    "zelkor ($version) unstable; urgency=medium" "the changelog's latest entry"
  # Each stripped file's debug information, found by its build id as gdb looks for it.
  dpkg-deb -x "$ddeb" "$work/dbgsym"
  for file in "$prefix/bin/zelkor" "$prefix"/lib/zelkor/*.so; do
    id=$(readelf -n "$file" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
    debug=$work/dbgsym/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
    [[ -n $id && -f $debug ]] || fail "no debug information for $file (build id ${id:-none})"
    readelf -S --wide "$debug" | grep -q ' \.debug_line ' || fail "$debug has no line table"
  done
  zsh_completion=$prefix/share/zsh/vendor-completions/_zelkor
  man_page() { gzip -dc "$prefix/share/man/man1/zelkor.1.gz"; }
  ;;
install)
  cmake --install "$build" --prefix "$work/prefix" --strip >"$work/install.log" 2>&1 ||
    { cat "$work/install.log" >&2; fail "cmake --install failed"; }
  prefix=$work/prefix
  expect_stripped "$prefix/bin/zelkor" "$prefix"/lib/zelkor/*.so
  [[ ! -e $prefix/bin/zelkor-dev-service ]] || fail "the dev service was installed"
  zsh_completion=$prefix/share/zsh/site-functions/_zelkor
  man_page() { cat "$prefix/share/man/man1/zelkor.1"; }
  ;;
*)
  fail "unknown kind $kind"
  ;;
esac
zelkor=$prefix/bin/zelkor

# The run paths are relative to the installed files and name nothing of the build.
run_path() { readelf -d "$1" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\1 \2/p'; }
expect_equal "$(run_path "$zelkor")" 'RUNPATH $ORIGIN/../lib/zelkor' "the executable's run path"
for library in "$prefix"/lib/zelkor/*.so; do
  expect_equal "$(run_path "$library")" 'RUNPATH $ORIGIN' "the run path of $library"
done

# --version, with the loader's search traced.
out=$(hidden env LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/loader" "$zelkor" --version) || fail "zelkor --version failed"
[[ $out == *"$version"* ]] || fail "zelkor --version printed: $out"
cat "$work"/loader.* >"$work/loader"
! grep -F "$build" "$work/loader" || fail "the loader looked into the build folder"
for library in libzelkor_cli.so libzelkor_foundation.so; do
  loaded=$(sed -n "s/.*calling init: \(.*\/$library\)\$/\1/p" "$work/loader")
  expect_equal "$(realpath -m "$loaded")" "$prefix/lib/zelkor/$library" "where $library came from"
done
! grep -E 'calling init: .*/(libcurl|libzelkor_http)' "$work/loader" || fail "zelkor --version loaded the HTTP library"

# The telemetry of a sample repository, as the build's zelkor reads it.
python3 "$source/tests/support/sample_repo.py" demo "$work/repo"
expected=$("$build/bin/zelkor" telemetry HEAD~3 --repo "$work/repo" --json)
[[ $expected == *'"model":"claude-sonnet-4-5"'* ]] || fail "the build's zelkor read no telemetry: $expected"
expect_equal "$(hidden "$zelkor" telemetry HEAD~3 --repo "$work/repo" --json)" "$expected" "zelkor telemetry --json"

# An MCP initialize and tools/list exchange.
printf '%s\n' \
  '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
  '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
  '{"jsonrpc":"2.0","id":2,"method":"tools/list"}' >"$work/mcp.in"
hidden "$zelkor" mcp <"$work/mcp.in" >"$work/mcp.out" || fail "zelkor mcp failed"
python3 - "$work/mcp.out" "$version" <<'PY' || fail "zelkor mcp answered: $(cat "$work/mcp.out")"
import json, sys
replies = [json.loads(line) for line in open(sys.argv[1])]
assert [r["id"] for r in replies] == [1, 2], replies
assert replies[0]["result"]["serverInfo"] == {"name": "zelkor", "version": sys.argv[2]}, replies[0]
assert [t["name"] for t in replies[1]["result"]["tools"]] == ["add_memory", "list_memories", "search_memories", "get_memory"], replies[1]
PY

# A memory written to the dev service (run from BUILD, outside the hidden view).
start_dev_service "$build" "$work" --accept-key installed-key
mkdir -p "$ZELKOR_HOME"
printf 'api_key: installed-key\nproject_id: 7\n' >"$ZELKOR_HOME/config.yaml"
out=$(hidden env LD_DEBUG=libs LD_DEBUG_OUTPUT="$work/request" ZELKOR_API_URL="$dev_service_url" \
  "$zelkor" memory add note "written by the installed zelkor") || fail "zelkor memory add failed: $out"
[[ $out == *'"key":"note"'* ]] || fail "zelkor memory add printed: $out"
cat "$work"/request.* >"$work/request"
! grep -F "$build" "$work/request" || fail "the loader looked into the build folder for the request"
loaded=$(sed -n 's/.*calling init: \(.*\/libzelkor_http.so\)$/\1/p' "$work/request")
expect_equal "$(realpath -m "$loaded")" "$prefix/lib/zelkor/libzelkor_http.so" "where libzelkor_http.so came from"
grep -q 'calling init: .*/libcurl\.so' "$work/request" || fail "the request did not load libcurl"

# The installed completions and manual page are what this zelkor generates.
for shell_file in "bash:$prefix/share/bash-completion/completions/zelkor" "zsh:$zsh_completion" \
  "fish:$prefix/share/fish/vendor_completions.d/zelkor.fish"; do
  expect_equal "$(cat "${shell_file#*:}")" "$(hidden "$zelkor" completion "${shell_file%%:*}")" \
    "the installed ${shell_file%%:*} completion"
done
man_page | grep -q '^\.TH ZELKOR 1' || fail "no manual page"
expect_equal "$(man_page)" "$(cat "$build/docs/man/zelkor.1")" "the installed manual page"

# A broken install: commands without requests still work, a request names what is missing.
rm "$prefix/lib/zelkor/libzelkor_http.so"
hidden "$zelkor" --version >/dev/null || fail "zelkor --version failed without the HTTP library"
status=0
err=$(hidden env ZELKOR_API_URL="$dev_service_url" "$zelkor" memory add note text 2>&1 >/dev/null) || status=$?
expect_equal "$status $err" "1 ✗ Failed fetching memories: cannot load the HTTP library \
$prefix/lib/zelkor/libzelkor_http.so: cannot open shared object file: No such file or directory" \
  "a request without the HTTP library"
echo "ok: $kind"
