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

install_missing "${packages[@]}"

# The sanitizer and fuzzer runtimes come in a package named after clang's
# major version, so it is chosen from the clang that is installed.
clang_major=$(clang -dumpversion | cut -d. -f1)
install_missing "libclang-rt-${clang_major}-dev"
