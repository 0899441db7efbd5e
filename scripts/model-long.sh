#!/usr/bin/env bash
# The long run of the saving model (part of `make fuzz-long`): the model test of
# tests/persistence/save_faults_checks.cpp with random seeds and many steps each, on native
# SQLite, for SECONDS seconds. Each seed is printed; a failing one is repeated with
# CORBEL_MODEL_SEED=<seed> (and CORBEL_MODEL_STEPS).
#
#   scripts/model-long.sh [BUILD_DIR [SECONDS]]     (defaults: build, 1800)
set -uo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
seconds=${2:-1800}
program=$dir/bin/save_faults_sqlite_native_test
[[ -x $program ]] || { echo "model-long: $program is not built"; exit 1; }
# Engines that were up before stay up afterwards.
if ! scripts/engines.sh status >/dev/null 2>&1; then
  scripts/engines.sh start || { echo "model-long: test engines did not start"; exit 1; }
  trap 'scripts/engines.sh stop' EXIT
fi
# shellcheck disable=SC1090
source "$(scripts/engines.sh env)" || exit 1
export CORBEL_REQUIRE_ENGINES=1
export CORBEL_MODEL_STEPS=${CORBEL_MODEL_STEPS:-3000}
log=$dir/model-long.log
end=$((SECONDS + seconds))
while ((SECONDS < end)); do
  seed=$(((RANDOM << 30) ^ (RANDOM << 15) ^ RANDOM))
  if ! CORBEL_MODEL_SEED=$seed "$program" --gtest_filter='*ARandomApplication*' >"$log" 2>&1; then
    grep -v '^\[ 20' "$log" | tail -60
    echo "model-long: seed $seed failed; repeat it with CORBEL_MODEL_SEED=$seed CORBEL_MODEL_STEPS=$CORBEL_MODEL_STEPS $program --gtest_filter='*ARandomApplication*'"
    exit 1
  fi
  grep '^seed' "$log"
done
echo "model-long: no seed failed in $seconds s"
