#!/usr/bin/env bash
# Pictures of the Windows program's screens under Wine with an X display: a
# prefix of its own that draws through X (the test prefix has no display
# driver) and a private Xvfb. The picture program asks for each picture with a
# NAME.request file; this script copies the X screen into NAME.png.
#   pictures.sh <root> <prefix dir> <pictures program> <output folder>
set -euo pipefail
root=$1 prefix=$2 pictures=$3 out=$4
export WINEPREFIX=$prefix WINEDEBUG=-all
[ -f "$prefix/system.reg" ] || "$root/scripts/wine-prefix" "$prefix" x11
rm -rf "$out"
mkdir -p "$out"
wineserver -p </dev/null >/dev/null 2>&1
status=0
xvfb-run -a -s "-screen 0 1024x768x24" bash -c '
  out=$1 pictures=$2
  (
    while :; do
      for request in "$out"/*.request; do
        [ -f "$request" ] || continue
        name=${request%.request}
        import -window root "$name.part.png" && mv "$name.part.png" "$name.png"
        rm -f "$request"
      done
      sleep 0.1
    done
  ) &
  watcher=$!
  status=0
  KL_FORCE_REPAINT=1 wine "$pictures" "$out" </dev/null || status=$?
  kill $watcher
  exit $status' _ "$out" "$pictures" || status=$?
wineserver -k || true
exit $status
