#!/usr/bin/env bash
# Kelvor's benchmark suite: builds what it needs in build-bench/, runs every benchmark side by
# side, prints the table and writes it with the date and the machine to bench/RESULTS.md.
#   bench/run.sh            the full suite (about 15 minutes)
#   bench/run.sh --quick    small files, to try the suite out (a few minutes; writes
#                           bench/RESULTS-quick.md)
#   bench/run.sh --turbo-only   only the turbo rows, beside the standard tcp run and ZMODEM they
#                           compare with (about 6 minutes; writes bench/RESULTS-turbo.md)
#   bench/run.sh --estimate-only   only the sender's estimate against its time over TCP (about a
#                           minute; puts its rows into the table of bench/RESULTS.md)
# Nothing here is a test: every figure is a ratio or a per-unit cost measured in this run.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${KELVOR_BENCH_BUILD:-$root/build-bench}"
out="$root/bench/RESULTS.md"
[[ ${1:-} == --quick ]] && out="$root/bench/RESULTS-quick.md"
[[ ${1:-} == --turbo-only ]] && out="$root/bench/RESULTS-turbo.md"

need=()
command -v socat > /dev/null || need+=(socat)
command -v sz > /dev/null && command -v rz > /dev/null || need+=(lrzsz)
[[ -x /usr/bin/time ]] || need+=(time)
command -v python3 > /dev/null || need+=(python3)
if ((${#need[@]})); then
  echo "installing ${need[*]}" >&2
  apt-get install -y "${need[@]}" > /dev/null || { apt-get update > /dev/null && apt-get install -y "${need[@]}" > /dev/null; }
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
  -DKELVOR_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target kelvor kelvor-sim kelvor-soak host-wait-bench sim-transfer-bench > /dev/null

exec python3 "$root/bench/bench.py" --build "$build" --out "$out" "$@"
