#!/usr/bin/env bash
# Runs a Windows test program under wine in a virtual display, in a fresh wine prefix of its own that is
# removed afterwards. Gives the program's exit code.
set -euo pipefail
program=$(readlink -f "$1")
shift
work=$(mktemp -d "${TMPDIR:-/tmp}/quorvik-wine.XXXXXX")
export WINEPREFIX="$work/prefix" WINEARCH=win64 WINEDEBUG=-all
# No network and no need for them: never offer to install Mono or Gecko.
export WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

started=$(date +%s)
# The screen is larger than the biggest window the tests make (1280 x 820 at 192 DPI).
xvfb-run -a -s "-screen 0 3000x2000x24" bash -c '
  wineboot --init >/dev/null 2>&1
  wineserver -w
  echo "wine prefix ready after $(( $(date +%s) - $1 )) s" >&2
  shift
  status=0
  wine "$@" || status=$?
  wineserver -k >/dev/null 2>&1 || true
  exit "$status"
' run-under-wine "$started" "$program" "$@"
