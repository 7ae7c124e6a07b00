#!/usr/bin/env bash
# Builds the library and the sample host, generates a sample backup and shows what the host reads.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" "$root/build" -DRAVELBOX_TESTS=ON
sample="$(mktemp -d "${TMPDIR:-/tmp}/ravelbox-sample-XXXXXX")"
trap 'rm -rf "$sample"' EXIT
"$root/build/tests/backupgen/backupgen" "$sample/backup" --sms
"$root/build/host/ravelbox" info "$sample/backup"
"$root/build/host/ravelbox" info "$sample/backup" --json
"$root/build/host/ravelbox" sms "$sample/backup" --messages
