#!/usr/bin/env bash
# Installs, with apt-get on Debian 12 as root, everything the build, the tests, the
# benchmarks, the fuzz targets (clang with its libFuzzer and sanitizer runtimes) and the
# format check need (locales: the definitions a decimal-comma test makes its locale from).
# Idempotent: quiet and quick when every package is already present.
set -euo pipefail

packages=(
  cmake ninja-build g++ python3 pkg-config openssl
  libssl-dev liblz4-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  microsocks dante-server
  clang libclang-rt-14-dev clang-format
  locales
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
# The proxy packages install services; the tests start their own instances on loopback.
if command -v systemctl >/dev/null 2>&1; then
  $sudo systemctl disable --now danted >/dev/null 2>&1 || true
fi
