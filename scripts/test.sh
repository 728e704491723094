#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: a plain
# build, and one under AddressSanitizer + UndefinedBehaviorSanitizer. The
# plain build is also packaged and the package checked.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
jobs=$(nproc)

bash "$here/scripts/build.sh" build -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd "$here/build" && ctest -j"$jobs" --output-on-failure --timeout 300)
bash "$here/scripts/check_package.sh" build

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
bash "$here/scripts/build.sh" build-asan -DCMAKE_BUILD_TYPE=Debug -DVARNOSK_SANITIZE=ON -DVARNOSK_BENCH=OFF
(cd "$here/build-asan" && ctest -j"$jobs" --output-on-failure --timeout 600)
