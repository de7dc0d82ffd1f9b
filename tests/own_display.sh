# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the tests that run on a display of their own: a work folder,
# removed on exit with the display, and Xvfb on a free display, whose
# number is left in $display. Exits 77, which CTest counts as skipped,
# where Xvfb does not start.
work=$(mktemp -d "${TMPDIR:-/tmp}/pixalune-display.XXXXXX")
xvfb=
cleanup() {
  [[ -n $xvfb ]] && kill "$xvfb" 2> /dev/null && wait "$xvfb" 2> /dev/null
  rm -rf "$work"
}
trap cleanup EXIT
# Xvfb picks a free display and writes its number once it is up.
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3> "$work/display" 2> "$work/xvfb.log" &
xvfb=$!
if ! read -r -t 20 display < "$work/display"; then
  echo "SKIP: Xvfb did not start here:"
  cat "$work/xvfb.log"
  exit 77
fi
