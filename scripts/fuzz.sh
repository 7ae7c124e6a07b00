#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS (default 60), all at once.
# Seeds come from tests/fuzz/seeds/<target>/ when present (written by backupgen code, not committed
# as blobs). Any crash fails the run.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${FUZZ_SECONDS:-60}"
dir="$root/build-fuzz"

shopt -s nullglob
targets=("$root"/tests/fuzz/*_fuzz.cpp)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi

bash "$root/scripts/build.sh" "$dir" -DRAVELBOX_FUZZ=ON -DRAVELBOX_TESTS=OFF \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14

pids=()
names=()
for src in "${targets[@]}"; do
  name="$(basename "$src" .cpp)"
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  seeds=()
  if [ -x "$dir/tests/fuzz/${name}_seeds" ]; then "$dir/tests/fuzz/${name}_seeds" "$corpus"; fi
  (cd "$dir" && "$dir/tests/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
     -print_final_stats=1 "$corpus" > "$dir/$name.log" 2>&1) &
  pids+=($!)
  names+=("$name")
done

failed=0
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "fuzz: ${names[$i]}: no finding ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$dir/${names[$i]}.log" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    echo "fuzz: ${names[$i]}: FAILED"
    tail -n 60 "$dir/${names[$i]}.log"
    failed=1
  fi
done
exit $failed
