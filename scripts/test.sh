#!/usr/bin/env bash
# Runs every test of the suite: installs what it needs, builds the release, the
# sanitizer (AddressSanitizer + UndefinedBehaviorSanitizer) and the fuzzing
# configurations, and runs their tests. Exits non-zero when anything fails.
# Needs root (packages, network namespaces, the package test): started as another
# user it runs itself through sudo. Set CI=true to make missing capabilities fail.
#
# These are the suite's own builds: warnings are errors here (CORVANE_WERROR), never in
# a build of the package.
set -euo pipefail
. "$(dirname "$0")/lib/as_root.sh"
cd "$(dirname "$0")/.."
trap 'as_root_give_back build' EXIT
bash scripts/install-deps.sh

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVANE_WERROR=ON
cmake --build build/release
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCORVANE_SANITIZE=ON \
  -DCORVANE_WERROR=ON
cmake --build build/asan
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCORVANE_FUZZ=ON -DCORVANE_WERROR=ON
cmake --build build/fuzz --target fuzz-targets

failed=()
ctest --test-dir build/release -j2 --output-on-failure --timeout 600 || failed+=(release)
ctest --test-dir build/asan -j2 --output-on-failure --timeout 900 || failed+=(sanitizers)
ctest --test-dir build/fuzz -L fuzz --output-on-failure --timeout 300 || failed+=(fuzz)

if [ ${#failed[@]} -gt 0 ]; then
  echo "FAILED: ${failed[*]}" >&2
  exit 1
fi
echo "All tests passed (release, sanitizers, fuzz)."
