#!/usr/bin/env bash
# Compares draxl's API client with curl fetching the same 20 pages of 100
# workspaces from the stand-in, each over one connection.
#   bench/client/run.sh [build-dir]     (default build/release)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build/release}
pages=20
size=100
runs=${RUNS:-10}

if [ ! -x "$build/bench/client/bench-client-fetch" ] || [ ! -x "$build/tools/standin/draxl-standin" ]; then
  # The release configuration builds the stand-in only when asked to.
  cmake -S "$root" -B "$build" -DDRAXL_STANDIN=ON >/dev/null
  cmake --build "$build" --target bench-client-fetch draxl-standin >/dev/null
fi

work=$(mktemp -d)
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then kill "$standin_pid" 2>/dev/null || true; wait "$standin_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

start_standin() {
  "$build/tools/standin/draxl-standin" --dir "$work" --bench-workspaces $((pages * size)) >"$work/out" 2>&1 &
  standin_pid=$!
  for _ in $(seq 100); do grep -q '^listening on' "$work/out" && break; sleep 0.1; done
  base=$(sed -n 's/^listening on //p' "$work/out")
  token=$(sed -n 's/^token: //p' "$work/out")
}
stop_standin() {
  kill "$standin_pid"
  wait "$standin_pid" || true
  standin_pid=
}

start_standin
export SSL_CERT_FILE=$work/ca.pem
path=/api/v2/organizations/bench/workspaces
curl_args=()
for p in $(seq $pages); do
  curl_args+=(-o /dev/null "$base$path?page%5Bnumber%5D=$p&page%5Bsize%5D=$size")
done
printf '%s\n' "-s" "--cacert" "$work/ca.pem" "-H" "Authorization: Bearer $token" "${curl_args[@]}" >"$work/curl-args"

draxl_cmd="'$build/bench/client/bench-client-fetch' '$base' '$token' '$base$path' $pages $size"
curl_cmd="xargs -d '\n' -a '$work/curl-args' curl"

# Connections per run, counted by the stand-in.
eval "$draxl_cmd" >/dev/null
stop_standin
draxl_conns=$(sed -n 's/^served //p' "$work/out")
start_standin
export SSL_CERT_FILE=$work/ca.pem
sed -i "s#https://127.0.0.1:[0-9]*#$base#; s#Bearer .*#Bearer $token#" "$work/curl-args"
draxl_cmd="'$build/bench/client/bench-client-fetch' '$base' '$token' '$base$path' $pages $size"
eval "$curl_cmd"
stop_standin
curl_conns=$(sed -n 's/^served //p' "$work/out")
echo "draxl client: $draxl_conns"
echo "curl:         $curl_conns"

start_standin
export SSL_CERT_FILE=$work/ca.pem
sed -i "s#https://127.0.0.1:[0-9]*#$base#; s#Bearer .*#Bearer $token#" "$work/curl-args"
draxl_cmd="'$build/bench/client/bench-client-fetch' '$base' '$token' '$base$path' $pages $size"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 2 --runs "$runs" -n draxl "$draxl_cmd" -n curl "$curl_cmd" 2>/dev/null || \
    hyperfine --warmup 2 --runs "$runs" -n draxl "$draxl_cmd" -n curl "$curl_cmd"
else
  for name in draxl curl; do
    cmd=${name}_cmd
    s=$(date +%s.%N)
    for _ in $(seq "$runs"); do eval "${!cmd}" >/dev/null; done
    e=$(date +%s.%N)
    echo "$name: $(echo "($e - $s) / $runs" | bc -l) s per run"
  done
fi
