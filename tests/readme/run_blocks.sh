#!/usr/bin/env bash
# Runs each command block of README_FILE that follows a line
#   <!-- test: prints "TEXT" -->
# as a user pastes it into a shell: line by line, in a fresh directory in which `build` is the
# build folder BUILD_DIR; every path under /tmp/ (the link, the flash file) is moved into that
# directory, so that runs, and other builds' runs, do not meet. Each block runs TIMES times and
# must end with status 0 and print TEXT each time.
#   run_blocks.sh README_FILE BUILD_DIR TIMES
set -uo pipefail
readme=$1
build=$(cd "$2" && pwd)
times=$3

blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
# Block n goes to $blocks/n.sh, its expected text to $blocks/n.expect.
awk -v dir="$blocks" '
  /^<!-- test: prints ".*" -->$/ { n++; want = $0; sub(/^<!-- test: prints "/, "", want)
                                   sub(/" -->$/, "", want); print want > (dir "/" n ".expect")
                                   armed = 1; next }
  armed && /^```/ { if (inside) { armed = 0; inside = 0 } else inside = 1; next }
  armed && inside { print > (dir "/" n ".sh") }
' "$readme"
count=$(find "$blocks" -name '*.sh' | wc -l)
[ "$count" -gt 0 ] || { echo "no tested blocks in $readme" >&2; exit 1; }

failed=0
for script in "$blocks"/*.sh; do
  want=$(cat "${script%.sh}.expect")
  for ((i = 1; i <= times; i++)); do
    dir=$(mktemp -d)
    ln -s "$build" "$dir/build"
    sed "s|/tmp/|$dir/|g" "$script" >"$dir/block.sh"
    # To a file: a server the block leaves running keeps a pipe open for ever.
    (cd "$dir" && timeout 120 bash "$dir/block.sh" </dev/null >"$dir/out" 2>&1)
    status=$?
    out=$(cat "$dir/out")
    if [ $status -ne 0 ] || [[ $out != *"$want"* ]]; then
      echo "block $(basename "$script" .sh), run $i: status $status, output:" >&2
      printf '%s\n' "$out" | sed 's/^/  /' >&2
      failed=1
    fi
    # A server left waiting by a failed run: ended by its process id.
    for pid in $(pgrep -f -- "--link $dir/ttyH8" || true); do kill "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
  done
  echo "block $(basename "$script" .sh): $times runs"
done
exit $failed
