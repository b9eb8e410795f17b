#!/usr/bin/env bash
# Installs the Debian packages draxl needs. Idempotent: only missing packages
# are installed. Runs apt-get as root, through sudo otherwise.
#   bash scripts/install-deps.sh          the release build (the build set)
#   bash scripts/install-deps.sh --test   the build set and what the tests and benchmarks need
#   bash scripts/install-deps.sh --package  the build set and what scripts/package.sh needs
set -euo pipefail

# Building the release binary.
build_packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config
  # libraries
  nlohmann-json3-dev libjq-dev libonig-dev libcurl4-openssl-dev libssl-dev
  libidn2-dev libunistring-dev libutf8proc-dev libre2-dev libyaml-cpp-dev libsimdjson-dev
)

# The Debian package: dependencies computed from the binary, and its check.
package_packages=(dpkg-dev file lintian)

# Tests and benchmarks only.
test_packages=(
  git
  # GoogleTest, the local HTTPS stand-in, the sanitizer runtimes, fuzzing with libFuzzer
  libgtest-dev libgmock-dev libcpp-httplib-dev libasan8 libubsan1
  clang libclang-rt-14-dev clang-16 libclang-rt-16-dev
  python3 openssl ca-certificates
  # the shells whose completion is driven on a terminal, and groff for the manual pages
  bash bash-completion zsh fish groff-base
  # decoding exported traces
  protobuf-compiler
  # benchmarks
  jq hyperfine curl time
)

packages=("${build_packages[@]}")
for arg in "$@"; do
  case "$arg" in
    --test) packages+=("${package_packages[@]}" "${test_packages[@]}") ;;
    --package) packages+=("${package_packages[@]}") ;;
    *) echo "usage: $0 [--test] [--package]" >&2; exit 2 ;;
  esac
done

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
