#!/bin/sh
# The wine session the Windows builds' tests run in: one wine server for the test prefix and
# the prefix's own processes (services, explorer, device hosts, plug and play), started once
# before the first test and ended after the last.
#
# The process that starts a wine session lends its standard streams to the server and to every
# one of those processes, and a session ends as soon as its last program does. Left to itself,
# each test's program would start a session of its own (about 2 s each) and every message the
# server or a helper prints while it runs, or while it shuts down, would land in that test's
# captured output. Started here, they write to a log beside the prefix instead, and the tests'
# programs only join.
#
#   wine_session.sh start PREFIX   makes or updates the prefix and starts its session
#   wine_session.sh end PREFIX     ends the session and every process in it
set -eu
[ $# -eq 2 ] || { echo "usage: $0 start|end PREFIX" >&2; exit 2; }
action=$1
export WINEPREFIX="$2" WINEDEBUG=-all
log="$WINEPREFIX.log"

case $action in
  start)
    mkdir -p "$WINEPREFIX"  # the server starts in it, before wineboot fills it
    wineserver -k </dev/null >/dev/null 2>&1 || true  # a session an interrupted run left
    # Persistent for a quarter of an hour after its last program: longer than any gap between
    # two wine tests, short enough that a test run killed before its end leaves nothing for long.
    wineserver -p900 </dev/null >"$log" 2>&1
    if ! wineboot -i </dev/null >>"$log" 2>&1; then
      echo "wineboot failed; its output:" >&2
      cat "$log" >&2
      exit 1
    fi
    ;;
  end)
    wineserver -k </dev/null >/dev/null 2>&1 || true  # none left: nothing to end
    ;;
  *)
    echo "usage: $0 start|end PREFIX" >&2
    exit 2
    ;;
esac
