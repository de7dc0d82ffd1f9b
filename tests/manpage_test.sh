#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The English manual page as man shows it where nothing but ASCII can be
# set (LANG=C, as for a cron job or a bare console): troff must have no
# word to say about it, since each glyph it cannot set is one dropped from
# the page. Exits 77, which CTest counts as skipped, without man-db.
#   manpage_test.sh PAGE
set -euo pipefail
page=$1
command -v man > /dev/null || { echo "SKIP: the manual page test needs man-db"; exit 77; }
warnings=$(env -u LC_ALL -u LC_CTYPE -u LC_MESSAGES LANG=C MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null)
if [[ -n $warnings ]]; then
  echo "FAIL: $page under LANG=C:"
  echo "$warnings"
  exit 1
fi
echo "$page: every glyph is set under LANG=C"
