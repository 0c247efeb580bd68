#!/usr/bin/env bash
# Runs clang-tidy, with the checks of the repo's .clang-tidy, on every C and
# C++ source of the tree that the build compiles, as the build's compile
# database says; sources the build generates are left out. The headers of
# the tree are checked through the sources that include them. Files are
# checked <jobs> at a time; the findings of a file are printed together,
# and any finding fails the run.
#
# Usage: run-tidy.sh <build-dir> [jobs] [file-regex]
set -euo pipefail
build=$1
jobs=${2:-$(nproc)}
only=${3:-}
root=$(pwd -P)
database=$build/compile_commands.json
if [ ! -s "$database" ]; then
  echo "no compile database in $build: configure it first (make build)" >&2
  exit 1
fi
build_abs=$(cd "$build" && pwd -P)
tidy=${CLANG_TIDY:-clang-tidy}

# A source may be compiled by more than one target; it is checked once.
mapfile -t files < <(python3 - "$database" "$root" "$build_abs" "$only" <<'EOF'
import json, os, re, sys
database, root, build, only = sys.argv[1:]
seen = set()
for entry in json.load(open(database)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if not path.startswith(root + "/") or path.startswith(build + "/"):
        continue
    if only and not re.search(only, path):
        continue
    seen.add(path)
print("\n".join(sorted(seen)))
EOF
)
if [ ${#files[@]} -eq 0 ] || [ -z "${files[0]}" ]; then
  echo "no sources to check in $database" >&2
  exit 1
fi

echo "clang-tidy: ${#files[@]} sources, $jobs at a time"
start=$SECONDS
status=0
# The build's -Werror (CI sets it) would make clang's own warnings, which
# the build's compiler may not have, fail this stage in CI alone; the
# checks .clang-tidy names are the stage, wherever it runs.
printf '%s\0' "${files[@]}" |
  xargs -0 -P "$jobs" -n 1 sh -c '
    out=$("$0" -p "$1" --quiet --extra-arg=-Wno-error --header-filter="^$2/" "$3" 2>&1) && exit 0
    printf "%s\n" "$out" | grep -v "^[0-9]* warnings\? generated\.$"
    exit 1' "$tidy" "$build" "$root" || status=$?
echo "clang-tidy: $(( SECONDS - start ))s"
if [ "$status" -ne 0 ]; then
  echo "clang-tidy found problems (above)" >&2
  exit 1
fi
