#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs the Orca test: Orca itself, the screen reader of Debian's desktops,
# on a display of its own (Xvfb) and a session bus of its own, writing
# every utterance to its debug file ("SPEECH OUTPUT: '...'"), which the
# test program reads while it drives the window with the keyboard. Orca
# needs no speech engine for that: it writes what it would say. Exits 77,
# which CTest counts as skipped, where a part is missing
# (scripts/install-deps with PIXALUNE_WITH_CI_TOOLS=1 installs Orca and
# xdotool).
#   [ORCA_LOG_COPY=FILE] orca_test.sh TEST-PROGRAM [TEST-FUNCTION...]
set -euo pipefail
program=$1
missing=()
command -v orca > /dev/null || missing+=(orca)
# The keys are pressed through the X server, as a keyboard's come, which
# is how Orca hears them.
command -v xdotool > /dev/null || missing+=(xdotool)
command -v Xvfb > /dev/null || missing+=(xvfb)
command -v dbus-run-session > /dev/null || missing+=(dbus-bin)
[[ -e /usr/share/dbus-1/services/org.a11y.Bus.service ]] || missing+=(at-spi2-core)
if ((${#missing[@]})); then
  echo "SKIP: the Orca test needs ${missing[*]}"
  exit 77
fi

. "$(dirname "$0")/own_display.sh"
mkdir -m 0700 "$work/runtime"
mkdir -p "$work/home"
# Orca with its settings of a first start (a home of its own) and its
# preferences in memory, started as its own command starts it, with two
# changes to its debugging only: the debug file is written a line at a time
# rather than in blocks of 8 KiB, so that the test reads each utterance as
# it comes, and it leaves out its dumps of each event's objects, which a
# user's Orca does not make and which cost it a score of calls into the
# program per event (its "SPEECH OUTPUT" lines stay). Its own words are
# English whatever the session's language, so that a key it echoes has the
# name the test listens for ("space").
inside=$(cat << 'INSIDE'
LANGUAGE=en $ORCA_PYTHON - "$ORCA_DEBUG_FILE" > "$ORCA_DEBUG_FILE.out" 2>&1 << 'ORCA' &
import builtins, runpy, shutil, sys
debug_file = sys.argv[1]
opened = builtins.open
def open_by_lines(file, mode="r", buffering=-1, *rest, **named):
    if file == debug_file and "w" in mode:
        buffering = 1
    return opened(file, mode, buffering, *rest, **named)
builtins.open = open_by_lines
import orca.debug
orca.debug.printObjectEvent = lambda *arguments, **named: None
orca.debug.printDetails = lambda *arguments, **named: None
sys.argv = ["orca", "--replace", "--debug-file=" + debug_file]
runpy.run_path(shutil.which("orca"), run_name="__main__")
ORCA
orca=$!
status=0
"$@" || status=$?
# Orca takes its time to say goodbye; after five seconds it is not asked.
kill "$orca" 2> /dev/null || true
for _ in $(seq 50); do kill -0 "$orca" 2> /dev/null || break; sleep 0.1; done
kill -KILL "$orca" 2> /dev/null || true
wait "$orca" 2> /dev/null || true
exit $status
INSIDE
)
# The Python that Orca's own command names.
orca_python=$(sed -n '1s/^#![[:space:]]*//p' "$(command -v orca)")
status=0
env -u WAYLAND_DISPLAY -u AT_SPI_BUS_ADDRESS -u XDG_CURRENT_DESKTOP DISPLAY=":$display" QT_QPA_PLATFORM=xcb \
  QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 XDG_RUNTIME_DIR="$work/runtime" HOME="$work/home" \
  XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share" GSETTINGS_BACKEND=memory \
  NO_AT_BRIDGE=0 ORCA_DEBUG_FILE="$work/orca.log" ORCA_PYTHON="${orca_python:-python3}" \
  dbus-run-session -- bash -c "$inside" orca-test "$program" "${@:2}" 2>&1 | tee "$work/output" || status=$?
if ((status != 0)) && [[ -s $work/orca.log.out ]]; then
  echo "--- Orca's own output:"
  tail -n 20 "$work/orca.log.out"
fi
# Orca's whole log, to read beside the test's output, where one is asked for.
[[ -z ${ORCA_LOG_COPY:-} ]] || cp "$work/orca.log" "$ORCA_LOG_COPY"
# Skipped as a whole, when Orca could not follow the program here.
if ((status == 0)) && grep -q '^SKIP   : [A-Za-z]*::initTestCase()' "$work/output"; then
  exit 77
fi
exit "$status"
