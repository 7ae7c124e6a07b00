#!/usr/bin/env bash
# Builds and runs every test: the normal tree, then an AddressSanitizer + UBSan tree, then the fuzz
# targets for a bounded time. Exits non-zero on the first failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${RAVELBOX_JOBS:-$(nproc)}"

bash "$root/scripts/build.sh" "$root/build" -DRAVELBOX_TESTS=ON
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
bash "$root/scripts/build.sh" "$root/build-asan" -DRAVELBOX_TESTS=ON -DRAVELBOX_SANITIZE=ON
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs")

if [ -x "$root/scripts/fuzz.sh" ] || [ -f "$root/scripts/fuzz.sh" ]; then
  bash "$root/scripts/fuzz.sh"
fi
