#!/usr/bin/env bash
# Times the offline operation search (embedded document) against `jq empty`
# parsing the same document, in one hyperfine run.
#
#   bash bench/schema/run.sh            # uses build/release/src/main/draxl
#   DRAXL=/path/to/draxl RUNS=100 bash bench/schema/run.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=${DRAXL:-$root/build/release/src/main/draxl}
doc=$root/data/openapi/openapi.json
if [ ! -x "$bin" ]; then
  echo "no binary at $bin; build it: cmake --preset release && cmake --build --preset release" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# A fresh configuration, nothing sent anywhere: the search runs on the
# embedded copy (a host that refuses connections at once stands in for no network).
export HOME=$tmp DRAXL_CONFIG_DIR=$tmp/config DRAXL_TELEMETRY=0 DO_NOT_TRACK=1 PINGWELL_DISABLE=1
export DRAXL_HOSTNAME=${DRAXL_HOSTNAME:-127.0.0.1:9}
"$bin" api schema search list workspaces >/dev/null 2>&1 || { echo "the search failed" >&2; exit 1; }
hyperfine -N --warmup 5 --runs "${RUNS:-50}" --export-markdown "$tmp/result.md" \
  -n "draxl api schema search list workspaces" "$bin api schema search list workspaces" \
  -n "jq empty openapi.json" "jq empty $doc"
cat "$tmp/result.md"
