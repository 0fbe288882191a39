#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer, UBSan) in build-fuzz and runs
# each for a fixed time, seeded from the test fixtures. Fails when any target crashes; the
# input that did it is kept in build-fuzz/fuzz/crashes.
#   scripts/fuzz.sh [SECONDS_PER_TARGET]   (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=build-fuzz
fixtures=tests/fixtures

CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVIK_FUZZ=ON -DQUORVIK_TESTS=OFF -DQUORVIK_BENCH=OFF >/dev/null
targets=(gpx_reader png_decode map_header overlay theme_check)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

out="$build/fuzz"
rm -rf "$out/seeds" "$out/crashes"
mkdir -p "$out/crashes"
seed() { # seed TARGET FILE...
  local target=$1; shift
  mkdir -p "$out/seeds/$target"
  for f in "$@"; do [ -f "$f" ] && cp "$f" "$out/seeds/$target/"; done
  return 0
}
seed gpx_reader "$fixtures"/gpx/*.gpx "$fixtures"/gpx/samples/*.gpx
seed png_decode "$fixtures"/png/*.png
seed overlay "$fixtures"/png/*.png
seed theme_check "$fixtures"/offline/*.xml "$fixtures"/offline/*.zip "$fixtures"/server/broken-theme.xml
mkdir -p "$out/seeds/map_header"
head -c 60 "$fixtures/server/seoul.map" > "$out/seeds/map_header/seoul-head.map"

failed=()
for t in "${targets[@]}"; do
  corpus="$out/corpus/$t"
  mkdir -p "$corpus"
  echo "fuzz: $t for ${seconds} s"
  if ! "$out/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$out/crashes/$t-" "$corpus" "$out/seeds/$t" > "$out/$t.log" 2>&1; then
    echo "fuzz: $t FAILED"
    grep -E "ERROR|SUMMARY|runtime error|Test unit written" "$out/$t.log" | head -20 || tail -30 "$out/$t.log"
    failed+=("$t")
  else
    grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$out/$t.log" | tr '\n' ' '
    echo
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: crashes in ${failed[*]} (inputs in $out/crashes)"
  exit 1
fi
echo "fuzz: no crash in ${targets[*]}"
