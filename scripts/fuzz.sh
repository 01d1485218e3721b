#!/usr/bin/env bash
# Builds the libFuzzer targets (receive parsers, AES datagram unwrap, EQor and Wum
# receive classification, XPort reply dispatch and job texts, LON explicit
# messages and service-pin records, link-server messages and events, the AT
# dialogue with the GSM modem) with clang in
# build-fuzz and runs them for a bounded time, split evenly across the
# targets (at least 1 s each).
#   scripts/fuzz.sh [seconds for all targets together, default 240]
#   scripts/fuzz.sh build    (only builds them; scripts/test.sh runs them later)
# Fails when a target crashes or reports an error; the input that did it is
# kept under build-fuzz/fuzz-artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
total=${1:-240}
build_only=
if [ "$total" = build ]; then build_only=1; total=240; fi
if ! [[ $total =~ ^[0-9]+$ ]] || [ "$total" -lt 1 ]; then
  echo "usage: scripts/fuzz.sh [seconds for all targets together | build]" >&2
  exit 2
fi
targets=(qor_parser eqor_parser wum_parser aes_unwrap eqor_receive wum_receive xport_reply xport_job_text lon_message link_server gsm_dialogue serial_stream)
seconds=$((total / ${#targets[@]}))
[ "$seconds" -ge 1 ] || seconds=1
build=$root/build-fuzz

# Line tables suffice for the reports of a finding.
# Ninja and ccache when they are there (scripts/test.sh sets ccache's base directory).
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ] && launcher+=(-G Ninja)
CC=clang CXX=clang++ cmake -S "$root" -B "$build" "${launcher[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
  -DQUELNET_FUZZ=ON >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"
[ -z "$build_only" ] || exit 0

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
mkdir -p "$build/fuzz-artifacts"
for t in "${targets[@]}"; do
  work=$build/fuzz-corpus/$t
  mkdir -p "$work"
  echo "=== fuzz_$t for ${seconds}s"
  if ! "$build/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$build/fuzz-artifacts/$t-" "$work" "$root/fuzz/corpus/$t" 2>"$build/fuzz-$t.log"; then
    tail -n 60 "$build/fuzz-$t.log" >&2
    echo "=== fuzz_$t FAILED (log: $build/fuzz-$t.log)" >&2
    exit 1
  fi
  grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$build/fuzz-$t.log" || true
done
echo "=== all fuzz targets ran cleanly"
