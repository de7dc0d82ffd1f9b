#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/check-debian on a machine without mmdebstrap: it installs it with
# apt-get, as scripts/test installs what it needs, and goes on with it.
# apt-get, mmdebstrap, git and id are stand-ins that only write down how
# they were called; the stand-in mmdebstrap fails, so nothing is made or
# mounted. Everything else on PATH is the real tool, mmdebstrap left out.
#   check_debian_test.sh SCRIPT
set -euo pipefail
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/tmp"
# A minimal chroot may lack umount and findmnt; the script needs them only
# to take down mounts, and makes none here.
for tool in bash dirname mktemp rm findmnt grep umount mkdir; do
  if path=$(command -v "$tool"); then ln -s "$path" "$work/bin/$tool"; fi
done
calls=$work/calls
stand_in() { # NAME BODY
  printf '#!%s\necho "%s $*" >> %s\n%s\n' "$(command -v bash)" "$1" "$calls" "$2" > "$work/bin/$1"
  chmod +x "$work/bin/$1"
}
stand_in id 'echo 0'
stand_in git 'echo 0123456789abcdef0123456789abcdef01234567'
# What the package would put on PATH.
stand_in apt-get "[[ \$1 != install ]] || { printf '#!/bin/sh\necho \"mmdebstrap \$*\" >> $calls\nexit 1\n' > $work/bin/mmdebstrap; $(command -v chmod) +x $work/bin/mmdebstrap; }"

status=0
output=$(env -i PATH="$work/bin" TMPDIR="$work/tmp" MIRROR=http://archive.invalid/debian \
  "$(command -v bash)" "$script" sid 2>&1) || status=$?
fail() { echo "FAIL: $1"; echo "--- output (status $status):"; echo "$output"; echo "--- calls:"; cat "$calls" 2>/dev/null; exit 1; }
grep -q '^apt-get install .*mmdebstrap' "$calls" 2>/dev/null || fail "mmdebstrap was not installed with apt-get"
grep -q '^mmdebstrap .*sid' "$calls" || fail "the installed mmdebstrap was not used"
[[ -z $(ls -A "$work/tmp") ]] || fail "the chroot's folder was left behind"
echo "check-debian installs mmdebstrap where it is missing"
