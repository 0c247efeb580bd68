#!/usr/bin/env bash
# Installs the Debian packages the build and the test suite need, when missing.
# Idempotent: a machine that has them all is left alone and nothing is fetched.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format clang-tidy
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libxml2-dev libgtk2.0-dev libcups2-dev libltdl-dev liblcms2-dev
  libglib2.0-dev libgdk-pixbuf-2.0-dev
  gettext util-linux
  xvfb xauth fonts-dejavu-core
  cups cups-daemon cups-client cups-filters ghostscript libcupsimage2-dev
  lpr
)

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
updated=no

install_missing() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "installing: ${missing[*]}"
  if [ "$updated" = no ]; then
    "${sudo_cmd[@]}" apt-get update -qq
    updated=yes
  fi
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# BSD lpd (package lpr), for the install road's lpd queue: its package
# starts the daemon on the machine unless the machine's policy says no,
# and the tests start their own in namespaces of their own.
policy=/usr/sbin/policy-rc.d
if ! dpkg-query -W -f='${Status}' lpr 2>/dev/null | grep -q 'ok installed' && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 0755 "$policy"
  trap '"${sudo_cmd[@]}" rm -f "$policy"' EXIT
fi

install_missing "${packages[@]}"

# The sanitizer and fuzzer runtimes come in a package named after clang's
# major version, so it is chosen from the clang that is installed.
clang_major=$(clang -dumpversion | cut -d. -f1)
install_missing "libclang-rt-${clang_major}-dev"
