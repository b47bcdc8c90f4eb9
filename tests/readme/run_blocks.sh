#!/usr/bin/env bash
# Checks the README_FILE's blocks that follow one of these lines:
#   <!-- test: prints "TEXT" -->
#     The block's commands, run as a user pastes them into a shell: line by line, in a fresh
#     directory in which `build` is the build folder BUILD_DIR; every path under /tmp/ (the
#     link, the flash file) is moved into that directory, so that runs, and other builds' runs,
#     do not meet. They must end with status 0 and print TEXT.
#   <!-- test: screen of WRITER against h8sim serve [ARGS] -->
#     The block is what a terminal shows after WRITER (vexloa, vexlob, vexloc) has written its
#     chip's example firmware to `h8sim serve ARGS` on the chip's own model: the writer's
#     output with each carriage return taken back to the start of the line, as a terminal
#     does. It must match the block line for line.
# Each block is checked TIMES times (a block that races with a background server fails some
# of the times).
#   run_blocks.sh README_FILE BUILD_DIR TIMES
set -uo pipefail
readme=$1
build=$(cd "$2" && pwd)
times=$3

blocks=$(mktemp -d)
trap 'rm -rf "$blocks"' EXIT
# Block n goes to $blocks/n.sh (commands) or $blocks/n.screen (a screen), what it is checked
# against to $blocks/n.expect (the text that must be printed; the writer and the serve
# arguments).
awk -v dir="$blocks" '
  /^<!-- test: prints ".*" -->$/ { n++; want = $0; sub(/^<!-- test: prints "/, "", want)
                                   sub(/" -->$/, "", want); print want > (dir "/" n ".expect")
                                   armed = 1; kind = ".sh"; next }
  /^<!-- test: screen of vexlo[abc] against h8sim serve( .*)? -->$/ {
    n++; want = $0; sub(/^<!-- test: screen of /, "", want); sub(/ -->$/, "", want)
    sub(/ against h8sim serve/, "", want); print want > (dir "/" n ".expect")
    printf "" > (dir "/" n ".screen"); armed = 1; kind = ".screen"; next }
  armed && /^```/ { if (inside) { armed = 0; inside = 0 } else inside = 1; next }
  armed && inside { print > (dir "/" n kind) }
' "$readme"
count=$(find "$blocks" -name '*.sh' -o -name '*.screen' | wc -l)
[ "$count" -gt 0 ] || { echo "no tested blocks in $readme" >&2; exit 1; }

# What a terminal shows of OUTPUT: text after a carriage return overwrites the line from its
# start.
render() {
  awk '{ n = split($0, part, "\r"); line = part[1]
         for (i = 2; i <= n; i++) line = part[i] substr(line, length(part[i]) + 1)
         print line }' "$1"
}

# Checks block $1 (a .sh or .screen file) once in directory $2; prints what went wrong.
check_commands() {
  local script=$1 dir=$2 want status out
  want=$(cat "${script%.sh}.expect")
  sed "s|/tmp/|$dir/|g" "$script" >"$dir/block.sh"
  # To a file: a server the block leaves running keeps a pipe open for ever.
  (cd "$dir" && timeout 120 bash "$dir/block.sh" </dev/null >"$dir/out" 2>&1)
  status=$?
  out=$(cat "$dir/out")
  if [ $status -ne 0 ] || [[ $out != *"$want"* ]]; then
    echo "status $status, output:"
    printf '%s\n' "$out" | sed 's/^/  /'
  fi
}
check_screen() {
  local screen=$1 dir=$2 writer args chip
  read -r writer args <"${screen%.screen}.expect"
  case $writer in
    vexloa) chip=3067f ;;
    vexloc) chip=3068f ;;
    *) chip=3664f ;;
  esac
  # shellcheck disable=SC2086  # the serve arguments as the README gives them, word by word
  if ! "$build/bin/h8sim" serve --chip "$chip" --link "$dir/tty" --background --host-wait 60 \
    $args 2>"$dir/serve.err"; then
    echo "h8sim serve $args did not start:"
    sed 's/^/  /' "$dir/serve.err"
    return
  fi
  # Standard output line by line, as on a terminal, so that both streams keep the run's order.
  # stdbuf preloads its library, which a sanitizer build's runtime would otherwise refuse.
  (cd "$dir" && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    timeout 120 stdbuf -oL "$build/bin/$writer" \
    "$build/examples/hello-$chip.srec" "$dir/tty" </dev/null >"$dir/out" 2>&1)
  if ! render "$dir/out" | diff "$screen" - >"$dir/diff"; then
    echo "$writer against h8sim serve $args: the screen differs (< README, > terminal):"
    sed 's/^/  /' "$dir/diff"
  fi
}

failed=0
for block in "$blocks"/*.sh "$blocks"/*.screen; do
  [ -e "$block" ] || continue
  name=$(basename "$block")
  for ((i = 1; i <= times; i++)); do
    dir=$(mktemp -d)
    ln -s "$build" "$dir/build"
    case $block in
      *.sh) problem=$(check_commands "$block" "$dir") ;;
      *) problem=$(check_screen "$block" "$dir") ;;
    esac
    if [ -n "$problem" ]; then
      echo "block ${name%.*}, run $i: $problem" >&2
      failed=1
    fi
    # A server left waiting by a failed run: ended by its process id.
    for pid in $(pgrep -f -- "--link $dir/tty" || true); do kill "$pid" 2>/dev/null || true; done
    rm -rf "$dir"
  done
  echo "block ${name%.*}: $times runs"
done
exit $failed
