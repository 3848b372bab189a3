#!/usr/bin/env bash
# Runs every test: the native unit tests (plain and under AddressSanitizer/UBSan), and the Python
# tests against a freshly installed module. Installs what it needs on a fresh machine.
# The interpreter is $PYTHON (default python3; `make test` passes the project's).
#
#   tests/run.sh                       everything
#   tests/run.sh python-only PYTHON    only the Python tests, in a virtual environment of their
#                                      own made with the interpreter PYTHON (another version)
set -euo pipefail
cd "$(dirname "$0")/.."
py="${PYTHON:-python3}"
jobs=$(nproc 2>/dev/null || echo 2)

# pytest exits 5 when it collected no test: here that means the suite was not found or not run,
# which must fail the run rather than pass it. The tests run in $jobs worker processes; the
# pytest-benchmark plugin, where installed, warns that it cannot time beside them, a warning this
# suite turns into an error, and no test uses it.
run_pytest() {  # interpreter, pytest arguments
  local rc=0
  "$1" -m pytest -q -n "$jobs" -p no:benchmark tests/python "${@:2}" || rc=$?
  if [ "$rc" -eq 5 ]; then
    echo "pytest collected no tests" >&2
    return 1
  fi
  return "$rc"
}

if [ "${1:-}" = python-only ]; then
  other="$2"
  version=$("$other" -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  env="build/venv-$version"
  [ -x "$env/bin/python" ] || "$other" -m venv "$env"
  echo "== Python tests on Python $version"
  "$env/bin/python" -m pip install -q --disable-pip-version-check -r tests/requirements.txt
  "$env/bin/python" scripts/install_module.py
  # The slow tests run the examples at their full size: they check the examples, which the run
  # on the default interpreter has done.
  run_pytest "$env/bin/python" -m "not slow"
  exit 0
fi

if [ ! -f /usr/include/gtest/gtest.h ]; then
  echo "== installing GoogleTest"
  apt-get update -qq && apt-get install -y -qq libgtest-dev >/dev/null
fi

# The Python side needs its packages and the module, not the native tests: it runs beside them,
# and takes the cores they leave idle (the precompiled header and the links are one job each,
# and a test shard may end before the other). Its output goes to a log, shown once the native
# tests are done (and followed from there), so that the two never interleave.
python_side() {
  "$py" -m pip install -q --disable-pip-version-check -r tests/requirements.txt
  echo "== building and installing the module and its type stubs"
  "$py" scripts/install_module.py
  echo "== Python tests"
  run_pytest "$py"
}
mkdir -p build
log=build/python-tests.log
# A process group of its own, so that an interrupt stops all of it: without job control a
# background job ignores the terminal's Ctrl-C.
set -m
python_side >"$log" 2>&1 &
python=$!
set +m
trap 'kill -- -"$python" 2>/dev/null; exit 130' INT TERM
echo "== the module and the Python tests build and run beside the native tests ($log)"

# Builds the native tests in the build folder $1 (compiler flags $2, optimisation and debug
# information $3) and runs them, split into $jobs shards that run side by side. GoogleTest prints
# only failures and a summary; make prints one line per compiled file. (Called where a failure
# does not stop the script, so each step's failure is returned by hand.) The test files are
# compiled a few at a time (a unity build: each file keeps its helpers in a namespace of its
# own), so that what they share is instantiated and optimised once per batch, not once per file.
native() {
  cmake -S . -B "$1" -DBRIVANTA_BUILD_MODULE=OFF -DBRIVANTA_BUILD_TESTS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$2" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$3 -DNDEBUG" -DBRIVANTA_UNITY_TESTS=ON >/dev/null || return 1
  MAKEFLAGS=--no-print-directory cmake --build "$1" -j "$jobs" \
    | { grep --line-buffered -v "^\[.*\] Built target" || true; } || return 1
  local pids=() shard rc=0
  for ((shard = 0; shard < jobs; shard++)); do
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
      "$1/tests/cpp/brivanta_tests" --gtest_brief=1 >"$1/shard-$shard.log" 2>&1 &
    pids+=($!)
  done
  # Each shard's report whole, one after the other, so that failures do not interleave.
  for ((shard = 0; shard < jobs; shard++)); do
    wait "${pids[$shard]}" || rc=1
    cat "$1/shard-$shard.log"
  done
  return "$rc"
}
status=0
echo "== native tests"
native build/cpp-tests "" "-O2 -g1" || status=1
# The sanitised build checks memory and undefined behaviour, which -O1 keeps visible (it is what
# the sanitizers' authors advise) and compiles in half the time of -O2.
echo "== native tests under AddressSanitizer and UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  native build/cpp-tests-sanitized \
  "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" "-O1 -g1" \
  || status=1

# What the Python side printed so far, then the rest as it comes, until it ends.
tail -n +1 -f --pid="$python" "$log"
wait "$python" || status=1
trap - INT TERM
if [ "$status" -ne 0 ]; then
  echo "== some tests failed (see above)" >&2
fi
exit "$status"
