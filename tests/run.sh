#!/usr/bin/env bash
# Runs every test: the native unit tests (plain and under AddressSanitizer/UBSan), then the
# Python tests against a freshly installed module. Installs what it needs on a fresh machine.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f /usr/include/gtest/gtest.h ]; then
  echo "== installing GoogleTest"
  apt-get update -qq && apt-get install -y -qq libgtest-dev >/dev/null
fi
python3 -m pip install -q --disable-pip-version-check -r tests/requirements.txt

jobs=$(nproc 2>/dev/null || echo 2)
native() {  # build dir, extra flags
  cmake -S . -B "$1" -DBRIVANTA_BUILD_MODULE=OFF -DBRIVANTA_BUILD_TESTS=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="$2" >/dev/null
  cmake --build "$1" -j "$jobs"
  ctest --test-dir "$1" --output-on-failure -j "$jobs"
}
echo "== native tests"
native build/cpp-tests ""
echo "== native tests under AddressSanitizer and UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  native build/cpp-tests-sanitized "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"

echo "== building and installing the module and its type stubs"
python3 -m pip install -q --disable-pip-version-check . ./stubs
echo "== Python tests"
python3 -m pytest -q tests/python
