#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the screen-reader test on a display of its own (Xvfb) with a session
# bus of its own, on which the accessibility bus starts when the listener
# asks for it. Exits 77, which CTest counts as skipped, where a part is
# missing (scripts/install-deps installs them).
#   screenreader_test.sh TEST-PROGRAM
set -euo pipefail
program=$1
missing=()
command -v Xvfb > /dev/null || missing+=(xvfb)
command -v dbus-run-session > /dev/null || missing+=(dbus-bin)
[[ -e /usr/share/dbus-1/services/org.a11y.Bus.service ]] || missing+=(at-spi2-core)
/usr/bin/python3 -c 'import gi; gi.require_version("Atspi", "2.0"); from gi.repository import Atspi' 2> /dev/null ||
  missing+=("python3-gi gir1.2-atspi-2.0")
if ((${#missing[@]})); then
  echo "SKIP: the screen-reader test needs ${missing[*]}"
  exit 77
fi

. "$(dirname "$0")/own_display.sh"
mkdir -m 0700 "$work/runtime"
status=0
env -u WAYLAND_DISPLAY -u AT_SPI_BUS_ADDRESS DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR="$work/runtime" \
  dbus-run-session -- "$program" "${@:2}" 2>&1 | tee "$work/output" || status=$?
# Skipped as a whole, when the listener could not hear AT-SPI here.
if ((status == 0)) && grep -q '^SKIP   : [A-Za-z]*::initTestCase()' "$work/output"; then
  exit 77
fi
exit "$status"
