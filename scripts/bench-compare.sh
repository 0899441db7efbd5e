#!/usr/bin/env bash
# Runs the benchmarks of two commits and prints their ratios side by side, so that a slowdown
# shows in the change that causes it.
#
#   scripts/bench-compare.sh OLD NEW [BENCH...]
#
# OLD and NEW are anything git names a commit by (NEW may be "." for the working tree as it
# stands). Each is built in release mode in build-compare/<commit>/ (ccache is used when it is
# there) and its bench_* programs (or only the named ones, e.g. bench_store) run one after the
# other, alternating between the two commits, each program taking its own medians. The full
# outputs stay in build-compare/<commit>/bench.txt; the table lists every line that has a
# ratio, with the ratio of each commit and NEW/OLD of the two.
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 OLD NEW [BENCH...]" >&2
  exit 2
fi
root=$(git rev-parse --show-toplevel)
cd "$root"
old=$1
new=$2
shift 2
benches=("$@")
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
jobs=${JOBS:-2}

# Builds the benchmarks of commit $1 ("." for the working tree); prints its build directory.
build() {
  local rev=$1 name dir
  if [ "$rev" = "." ]; then
    name=worktree
    dir=build-compare/$name
    mkdir -p "$dir"
    rm -rf "$dir/src"
    mkdir -p "$dir/src"
    # Tracked and new files as they stand, without the build trees.
    git ls-files -z --cached --others --exclude-standard | tar -c --null -T - | tar -x -C "$dir/src"
  else
    name=$(git rev-parse --short "$rev^{commit}")
    dir=build-compare/$name
    if [ ! -d "$dir/src" ]; then
      mkdir -p "$dir/src"
      git archive "$name" | tar -x -C "$dir/src"
    fi
  fi
  cmake -S "$dir/src" -B "$dir/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    "${launcher[@]}" >"$dir/configure.log" 2>&1 || {
    echo "bench-compare: $rev does not configure (see $dir/configure.log)" >&2
    exit 1
  }
  local targets=()
  for b in "${benches[@]}"; do targets+=(--target "$b"); done
  if [ ${#targets[@]} -eq 0 ]; then
    # Every bench_* target of that commit.
    mapfile -t all < <(ninja -C "$dir/build" -t targets all | sed -n 's/^\(bench_[a-z_]*\): phony$/\1/p')
    for b in "${all[@]}"; do targets+=(--target "$b"); done
  fi
  cmake --build "$dir/build" -j "$jobs" "${targets[@]}" >"$dir/build.log" 2>&1 || {
    echo "bench-compare: $rev does not build (see $dir/build.log)" >&2
    exit 1
  }
  echo "$dir"
}

# Lines with a ratio from a benchmark output: "label<TAB>ratio", the label being the line up to
# its first figure, the ratio the number after the last "ratio" (of medians or not).
ratios() {
  awk '/ratio/ {
    line = $0
    label = line
    sub(/ *\(best of [0-9]+\)/, "", label)
    sub(/[ :]+(corbel|[0-9]).*$/, "", label)
    gsub(/^[ =]+|[ ]+$/, "", label)
    value = line
    sub(/.*ratio( of medians)?[^0-9]*/, "", value)
    sub(/[^0-9.].*$/, "", value)
    if (label == "") label = line
    print label "\t" value
  }' "$1"
}

oldDir=$(build "$old")
newDir=$(build "$new")
: >"$oldDir/bench.txt"
: >"$newDir/bench.txt"
for b in "$oldDir"/build/bin/bench_*; do
  name=$(basename "$b")
  if [ ${#benches[@]} -gt 0 ] && [[ ! " ${benches[*]} " == *" $name "* ]]; then continue; fi
  echo "running $name ..." >&2
  { echo "=== $name"; "$b" || true; } >>"$oldDir/bench.txt" 2>&1
  if [ -x "$newDir/build/bin/$name" ]; then
    { echo "=== $name"; "$newDir/build/bin/$name" || true; } >>"$newDir/bench.txt" 2>&1
  fi
done

printf '%-44s %10s %10s %9s\n' "figure" "$old" "$new" "new/old"
join -t $'\t' -a 1 -a 2 -e '-' -o 0,1.2,2.2 \
  <(ratios "$oldDir/bench.txt" | awk -F'\t' '{ n[$1]++; print $1 (n[$1] > 1 ? " #" n[$1] : "") "\t" $2 }' | sort -t $'\t' -k1,1) \
  <(ratios "$newDir/bench.txt" | awk -F'\t' '{ n[$1]++; print $1 (n[$1] > 1 ? " #" n[$1] : "") "\t" $2 }' | sort -t $'\t' -k1,1) |
  awk -F'\t' '{
    change = ($2 != "-" && $3 != "-" && $2 > 0) ? sprintf("%.2f", $3 / $2) : "-"
    printf "%-44s %10s %10s %9s\n", substr($1, 1, 44), $2, $3, change
  }'
