#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# pixalune-drive: what it prints and how it exits.
#   drive_test.sh PIXALUNE_DRIVE SAMPLE_JPG
set -uo pipefail
drive=$1 sample=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/sub" "$work/dst"
cp "$sample" "$work/src/a.jpg"
cp "$sample" "$work/src/sub/B.JPG"
failed=0
expect() { # CODE TEXT -- ARGS...
  local code=$1 text=$2; shift 3
  local out; out=$("$drive" "$@" 2> /dev/null); local got=$?
  if [[ $got -ne $code || $out != "$text" ]]; then
    echo "FAIL: $* -> exit $got, '$out' (expected $code, '$text')"; failed=1
  fi
}
expect 0 "成功缩放 2个图像！" -- --source "$work/src" --dest "$work/dst" --width 64 --height 48 --quality 70
expect 3 "源路径和目标路径不能相同！" -- --source "$work/src" --dest "$work/src"
expect 3 "请选择源JPG图像所在路径！" -- --source "" --dest "$work/dst"
expect 1 "不能创建文件 $work/gone/a.jpg." -- --source "$work/src" --dest "$work/gone"
expect 2 "" -- --source "$work/src"
expect 2 "" -- --source "$work/src" --dest "$work/dst" --quality 101
expect 2 "" -- --source "$work/src" --dest "$work/dst" --width 10
size=$(head -c 200 "$work/dst/a.jpg" | od -An -tx1 | tr -d ' \n' | grep -o 'ffc00011080030004003' || true)
[[ -n $size ]] || { echo "FAIL: a.jpg is not a 64 x 48 baseline JPEG"; failed=1; }
((failed == 0)) && echo "drive exit codes: all passed"
exit $failed
