#!/usr/bin/env bash
# Times draxl's output rendering against the jq command on a generated
# 50 MB JSON:API document: wall time with hyperfine, peak memory with
# GNU time. Run by hand; not part of CI.
#   bench/output/run.sh [SIZE_MB]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/bench"
size=${1:-50}
data="$build/output-${size}mb.json"

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target draxl-bench-output >/dev/null
bin="$build/bench/output/draxl-bench-output"
[ -f "$data" ] || python3 "$root/bench/output/gen.py" "$data" "$size"

# Both sides must print the same thing before timing means anything.
cmp <("$bin" "$data" --jq '.data[].id') <(jq -r '.data[].id' "$data")

hyperfine --warmup 1 --runs 5 --export-json "$build/output-hyperfine.json" \
  -n "draxl --json" "$bin $data --json > /dev/null" \
  -n "jq -S ." "jq -S . $data > /dev/null" \
  -n "draxl --jq .data[].id" "$bin $data --jq '.data[].id' > /dev/null" \
  -n "jq -r .data[].id" "jq -r '.data[].id' $data > /dev/null"

peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1; }
echo "peak RSS (KiB):"
echo "  draxl --json           $(peak "$bin" "$data" --json)"
echo "  jq -S .                $(peak jq -S . "$data")"
echo "  draxl --jq .data[].id  $(peak "$bin" "$data" --jq '.data[].id')"
echo "  jq -r .data[].id       $(peak jq -r '.data[].id' "$data")"

python3 - "$build/output-hyperfine.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
print("wall-time ratios (draxl / jq):")
print("  --json          %.2f" % (r["draxl --json"] / r["jq -S ."]))
print("  --jq .data[].id %.2f" % (r["draxl --jq .data[].id"] / r["jq -r .data[].id"]))
PY
