#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What an installed Pixalune does to the desktop's choice of programs, for
# a user who has chosen none: its menu entry goes into one applications
# folder with a file manager's and an image viewer's, named so that ours
# sorts first (as "org.pixalune" sorts before "pcmanfm" in /usr/share), the
# folder's cache is made as the package's trigger makes it, and the
# desktop's own tools must still answer the file manager for folders and
# the viewer for JPEGs, under no desktop and under XFCE, LXDE and GNOME.
# Exits 77, which CTest counts as skipped, where xdg-utils or
# desktop-file-utils is missing.
#   default_apps_test.sh INSTALLED-PREFIX
set -euo pipefail
prefix=$1
missing=()
command -v xdg-mime > /dev/null || missing+=(xdg-utils)
command -v update-desktop-database > /dev/null || missing+=(desktop-file-utils)
if ((${#missing[@]})); then
  echo "SKIP: the default-programs test needs ${missing[*]}"
  exit 77
fi
[[ -f $prefix/share/applications/org.pixalune.pixalune.desktop ]] ||
  { echo "FAIL: no menu entry installed under $prefix"; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/i38-default-apps.XXXXXX")
trap 'rm -rf "$work"' EXIT
applications=$work/share/applications
mkdir -p "$applications" "$work/home/.local/share" "$work/home/.config" "$work/config" "$work/bin"
cp "$prefix"/share/applications/*.desktop "$applications/"
stand_in() { # FILE NAME EXEC MIME-TYPES
  printf '[Desktop Entry]\nType=Application\nName=%s\nExec=%s %%U\nMimeType=%s\n' "$2" "$3" "$4" \
    > "$applications/$1"
  # On PATH, so that the tools take the entries as installed programs.
  printf '#!/bin/sh\nexit 0\n' > "$work/bin/$3"
  chmod +x "$work/bin/$3"
}
stand_in pcmanfm.desktop "File Manager PCManFM" pcmanfm "inode/directory;"
stand_in org.xfce.ristretto.desktop "Ristretto Image Viewer" ristretto "image/jpeg;image/png;"
ln -s "$prefix/bin/pixalune" "$work/bin/pixalune"
update-desktop-database "$applications"

failed=0
ask() { # DESKTOP TOOL MIME-TYPE EXPECTED
  local answer
  answer=$(env -i PATH="$work/bin:/usr/bin:/bin" HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" \
    XDG_DATA_DIRS="$work/share" XDG_CONFIG_HOME="$work/home/.config" XDG_CONFIG_DIRS="$work/config" \
    ${1:+XDG_CURRENT_DESKTOP="$1"} $2 "$3" 2> /dev/null | head -n 1) || true
  if [[ $answer == *"$4"* ]]; then
    echo "ok: ${1:-no desktop}: $2 $3 -> $answer"
  else
    echo "FAIL: ${1:-no desktop}: $2 $3 answers \"$answer\", not $4"
    failed=1
  fi
}
for desktop in "" XFCE LXDE GNOME; do
  ask "$desktop" "xdg-mime query default" inode/directory pcmanfm.desktop
  ask "$desktop" "xdg-mime query default" image/jpeg org.xfce.ristretto.desktop
done
if command -v gio > /dev/null; then
  ask "" "gio mime" inode/directory pcmanfm.desktop
  ask "" "gio mime" image/jpeg org.xfce.ristretto.desktop
fi
exit $failed
