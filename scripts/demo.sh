#!/usr/bin/env bash
# Builds the library and the sample host, generates a sample backup and shows what the host reads.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" "$root/build" -DRAVELBOX_TESTS=ON
"$root/build/host/ravelbox" --version
