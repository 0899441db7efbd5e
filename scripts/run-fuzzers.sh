#!/usr/bin/env bash
# Runs each libFuzzer target in the given directory for FUZZ_SECONDS on its seed corpus,
# with its format's dictionary (fuzz/dictionaries/<name without fuzz_>.dict) and the
# longest input the target takes. `make fuzz` runs them briefly; `make fuzz-long` for as
# long as FUZZ_LONG_SECONDS says, each.
set -euo pipefail
bindir=$(cd "$1" && pwd)  # the fuzzers run in their own work directories
seconds=${FUZZ_SECONDS:-15}
root=$(cd "$(dirname "$0")/.." && pwd)

# The longest input of each target: long enough for its format's deep cases (a .reg key
# nested tens of thousands of levels, XML as deep and wide as the readers take); libFuzzer's
# default of 4 kB never gets there.
declare -A max_len=(
  [fuzz_regfile]=524288
  [fuzz_dictionary]=524288
  [fuzz_tabledata]=524288
  [fuzz_criteria]=65536
)

shopt -s nullglob
for f in "$bindir"/fuzz_*; do
  name=$(basename "$f")
  work=$(mktemp -d)
  seeds=$root/fuzz/corpus/${name#fuzz_}
  [[ -d $seeds ]] && cp -r "$seeds"/. "$work"/
  options=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=0
           -max_len="${max_len[$name]:-524288}")
  dict=$root/fuzz/dictionaries/${name#fuzz_}.dict
  [[ -f $dict ]] && options+=(-dict="$dict")
  echo "=== $name for ${seconds}s (inputs up to ${max_len[$name]:-524288} bytes)"
  (cd "$work" && "$f" "${options[@]}" . >fuzz.log 2>&1) \
    || { tail -n 40 "$work/fuzz.log"; echo "(the inputs are kept in $work)"; exit 1; }
  tail -n 1 "$work/fuzz.log"
  rm -rf "$work"
done
