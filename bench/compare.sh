#!/usr/bin/env bash
# Times the release binary side by side with reference tools against the
# stand-in: start-up, the offline schema search, --jq and --json on a large
# list, and --all over 20 pages. Each pair runs alternately (rounds of one
# hyperfine run with both commands, times pooled, medians compared); peak
# memory comes from GNU time. Builds nothing; run it by hand.
#
#   bench/compare.sh [DRAXL_BINARY]     (default build/release/src/main/draxl)
#
# STANDIN names the stand-in program (default: the one in build/release,
# else build/test); ROUNDS (default 5) and RUNS (per round, default 4) set
# how often each command runs; BIG_MIB (default 38) the size of the list.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${1:-$root/build/release/src/main/draxl}
rounds=${ROUNDS:-5}
runs=${RUNS:-4}
big_mib=${BIG_MIB:-38}
pages=20
size=100
doc=$root/data/openapi/openapi.json

die() {
  echo "compare.sh: $*" >&2
  exit 1
}

[ -x "$bin" ] || die "no draxl binary at $bin (build it first: cmake --preset release && cmake --build --preset release)"
bin=$(cd "$(dirname "$bin")" && pwd)/$(basename "$bin")
if [ -z "${STANDIN:-}" ]; then
  for c in "$root/build/release/tools/standin/draxl-standin" "$root/build/test/tools/standin/draxl-standin"; do
    if [ -x "$c" ]; then STANDIN=$c; break; fi
  done
fi
[ -n "${STANDIN:-}" ] && [ -x "$STANDIN" ] || die "no stand-in program found; build the draxl-standin target or set STANDIN"
for tool in hyperfine jq curl; do
  command -v "$tool" >/dev/null || die "$tool is not installed (scripts/install-deps.sh installs it)"
done
[ -x /usr/bin/time ] || die "/usr/bin/time is not installed (package time; scripts/install-deps.sh installs it)"

work=$(mktemp -d)
standin_pid=
cleanup() {
  if [ -n "$standin_pid" ]; then
    kill "$standin_pid" 2>/dev/null || true
    wait "$standin_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

"$STANDIN" --dir "$work" --bench-workspaces $((pages * size)) --bench-list "$big_mib" >"$work/standin.out" 2>&1 &
standin_pid=$!
for _ in $(seq 600); do
  grep -q '^listening on' "$work/standin.out" && break
  kill -0 "$standin_pid" 2>/dev/null || die "the stand-in did not start: $(cat "$work/standin.out")"
  sleep 0.1
done
base=$(sed -n 's/^listening on //p' "$work/standin.out")
token=$(sed -n 's/^token: //p' "$work/standin.out")
[ -n "$base" ] || die "the stand-in did not start in time"

# A fresh configuration; version check and telemetry off.
mkdir -p "$work/home" "$work/config"
export HOME=$work/home DRAXL_CONFIG_DIR=$work/config
export DRAXL_TELEMETRY=0 DO_NOT_TRACK=1 PINGWELL_DISABLE=1
export DRAXL_HOSTNAME=${base#https://} DRAXL_TOKEN=$token SSL_CERT_FILE=$work/ca.pem

big_url=$base/api/v2/big
list_path=/organizations/bench/workspaces
curl_auth=(-s --cacert "$work/ca.pem" -H "Authorization: Bearer $token")
printf '%s\n' "${curl_auth[@]}" >"$work/curl-args"
for p in $(seq $pages); do
  echo "$base/api/v2$list_path?page%5Bnumber%5D=$p&page%5Bsize%5D=$size" >>"$work/curl-args"
done
curl_big="curl -s --cacert '$work/ca.pem' -H 'Authorization: Bearer $token' '$big_url'"
curl_pages="xargs -d '\\n' -a '$work/curl-args' curl"

# Both sides must print the same thing before timing means anything.
same() {
  local what=$1 a=$2 b=$3
  if ! cmp -s <(bash -c "$a") <(bash -c "$b"); then
    die "$what: draxl and the reference print different results"
  fi
}

# Pooled median of each command over alternating rounds, in seconds, and
# the mean CPU time (user + system) of the first.
declare -A median cpu
time_pair() {
  local key=$1 shell=$2
  shift 2
  local i cmds=("$@") args=()
  [ "$shell" = none ] && args+=(-N)
  : >"$work/$key.a"
  : >"$work/$key.b"
  : >"$work/$key.cpu"
  for i in $(seq "$rounds"); do
    local warm=0
    [ "$i" = 1 ] && warm=2
    hyperfine "${args[@]}" --style none --warmup "$warm" --runs "$runs" --export-json "$work/$key.json" \
      "${cmds[@]}" >/dev/null 2>"$work/$key.err" || die "hyperfine failed on $key: $(tail -5 "$work/$key.err")"
    jq -r '.results[0].times[]' "$work/$key.json" >>"$work/$key.a"
    jq -r '.results[1].times[]' "$work/$key.json" >>"$work/$key.b"
    jq -r '.results[0] | (.user + .system)' "$work/$key.json" >>"$work/$key.cpu"
  done
  median[$key.a]=$(sort -g "$work/$key.a" | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}')
  median[$key.b]=$(sort -g "$work/$key.b" | awk '{v[NR]=$1} END {print (NR%2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}')
  cpu[$key]=$(awk '{s+=$1} END {print s/NR}' "$work/$key.cpu")
}

# Median peak resident size in MiB over three runs; for a pipeline the
# process timed is the one the command line puts /usr/bin/time on.
peak() {
  local cmd=$1 i
  : >"$work/peak"
  for i in 1 2 3; do
    bash -c "$cmd" >/dev/null 2>"$work/peak.err" || die "failed: $cmd: $(tail -3 "$work/peak.err")"
    tail -1 "$work/peak.err" >>"$work/peak"
  done
  sort -g "$work/peak" | awk 'NR==2 {printf "%.0f", $1/1024}'
}
T="/usr/bin/time -f %M"

ms() { awk -v s="$1" 'BEGIN {printf "%.0f ms", s*1000}'; }
secs() { awk -v s="$1" 'BEGIN {printf "%.2f s", s}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2fx", a/b}'; }

rows=()
notes=()

# 1. Start-up.
time_pair version none "$bin --version" "/bin/true"
v_mem=$(peak "$T '$bin' --version")
row="| \`draxl --version\` | $(ms "${median[version.a]}") wall, $(ms "${cpu[version]}") CPU, $v_mem MiB | \`/bin/true\` $(ms "${median[version.b]}")"
ratios="$(ratio "${median[version.a]}" "${median[version.b]}") true"
if command -v gh >/dev/null; then
  time_pair gh none "$bin --version" "gh --version"
  gh_mem=$(peak "$T gh --version")
  row+="; \`gh --version\` $(ms "${median[gh.b]}"), $gh_mem MiB"
  ratios+=", $(ratio "${median[gh.a]}" "${median[gh.b]}") gh"
else
  notes+=("gh is not installed: its part of the first row is left out.")
fi
rows+=("$row | $ratios |")

# 2. The offline schema search (a host that refuses connections at once
# stands in for no network).
search="DRAXL_HOSTNAME=127.0.0.1:9 '$bin' api schema search list workspaces"
bash -c "$search" >/dev/null 2>&1 || die "the offline schema search failed"
time_pair search shell "$search" "jq empty '$doc'"
s_mem=$(peak "DRAXL_HOSTNAME=127.0.0.1:9 $T '$bin' api schema search list workspaces")
j_mem=$(peak "$T jq empty '$doc'")
rows+=("| \`api schema search list workspaces\` (offline) | $(ms "${median[search.a]}"), $s_mem MiB | \`jq empty\` on the same document $(ms "${median[search.b]}"), $j_mem MiB | $(ratio "${median[search.a]}" "${median[search.b]}") wall, $(ratio "$s_mem" "$j_mem") peak |")

# 3. --jq on the large list.
big_size=$(bash -c "$curl_big" | wc -c | awk '{printf "%.0f", $1/1048576}')
draxl_jq="'$bin' api /big --jq '.data[].id'"
ref_jq="$curl_big | jq -r '.data[].id'"
same "--jq on the large list" "$draxl_jq" "$ref_jq"
time_pair bigjq shell "$draxl_jq" "$ref_jq"
d_mem=$(peak "$T $draxl_jq")
r_mem=$(peak "$curl_big | $T jq -r '.data[].id'")
# The pipeline's HTTP client is a process of its own; draxl's peak holds both.
c_mem=$(peak "$T $curl_big >/dev/null")
rows+=("| \`api /big --jq '.data[].id'\` on a $big_size MiB JSON:API list | $(secs "${median[bigjq.a]}") wall, $d_mem MiB peak | \`curl ... \\| jq -r\` $(secs "${median[bigjq.b]}"), $r_mem MiB (jq's process; curl's $c_mem MiB) | $(ratio "${median[bigjq.a]}" "${median[bigjq.b]}") wall, $(ratio "$d_mem" "$r_mem") peak ($(ratio "$d_mem" "$((r_mem + c_mem))") of both) |")

# 4. --all over 20 pages of 100.
draxl_all="'$bin' api '$list_path?page%5Bsize%5D=$size' --all --jq '.data|length'"
ref_all="$curl_pages | jq -s '[.[].data[]] | length'"
same "--all over $pages pages" "$draxl_all" "$ref_all"
time_pair all shell "$draxl_all" "$ref_all"
d_mem=$(peak "$T $draxl_all")
r_mem=$(peak "$curl_pages | $T jq -s '[.[].data[]] | length'")
c_mem=$(peak "$T $curl_pages >/dev/null")
rows+=("| \`api $list_path --all --jq '.data\\|length'\`, $pages pages of $size | $(secs "${median[all.a]}"), $d_mem MiB | curl over the $pages URLs on one connection \`\\| jq -s\` $(secs "${median[all.b]}"), $r_mem MiB (jq's process; curl's $c_mem MiB) | $(ratio "${median[all.a]}" "${median[all.b]}") wall, $(ratio "$d_mem" "$r_mem") peak ($(ratio "$d_mem" "$((r_mem + c_mem))") of both) |")

# 5. --json on the large list (draxl escapes <, > and & in strings, jq
# does not, so the outputs differ in those bytes only).
draxl_json="'$bin' api /big --json"
ref_json="$curl_big | jq -S ."
time_pair bigjson shell "$draxl_json" "$ref_json"
d_mem=$(peak "$T $draxl_json")
r_mem=$(peak "$curl_big | $T jq -S .")
rows+=("| \`api /big --json\` on the $big_size MiB list | $(secs "${median[bigjson.a]}") wall, $d_mem MiB peak | \`curl ... \\| jq -S .\` $(secs "${median[bigjson.b]}"), $r_mem MiB (jq's process) | $(ratio "${median[bigjson.a]}" "${median[bigjson.b]}") wall, $(ratio "$d_mem" "$r_mem") peak |")

echo "| what | draxl | reference | ratio |"
echo "|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
echo "Whole-process medians over $rounds alternating rounds of $runs runs each; peak resident memory is the median of three runs."
for n in "${notes[@]}"; do echo "$n"; done
