#!/usr/bin/env bash
# Installs every Debian package that building, testing and benchmarking draxl needs.
# Idempotent: only missing packages are installed. Run as root or through sudo.
set -euo pipefail

# Building the release binary and the Debian package.
build_packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git
  # libraries
  libfmt-dev nlohmann-json3-dev libjq-dev libonig-dev libcurl4-openssl-dev libssl-dev
  libidn2-dev libutf8proc-dev libre2-dev libyaml-cpp-dev libxapian-dev libsimdjson-dev
  # the Debian package: dependencies computed from the binary, and its check
  dpkg-dev file lintian
)

# Tests and benchmarks only.
test_packages=(
  # GoogleTest, the local HTTPS stand-in, fuzzing with libFuzzer
  libgtest-dev libgmock-dev libcpp-httplib-dev clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  python3 openssl ca-certificates
  # the shells whose completion is driven on a terminal, and groff for the manual pages
  bash bash-completion zsh fish groff-base
  # decoding exported traces
  protobuf-compiler
  # benchmarks
  jq hyperfine curl time
)

packages=("${build_packages[@]}" "${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
