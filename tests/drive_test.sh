#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A run without a window (pixalune --batch, or the driver around it): what
# it prints on each stream and how it exits.
#   drive_test.sh SAMPLE_JPG COMMAND...
set -uo pipefail
shopt -s extglob
sample=$1; shift
run=("$@")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/src/sub" "$work/dst" "$work/empty"
cp "$sample" "$work/src/a.jpg"
cp "$sample" "$work/src/sub/B.JPG"
# As under cron, su or sudo: a clean run still says nothing on stderr.
unset XDG_RUNTIME_DIR
failed=0
expect() { # CODE STDOUT STDERR -- ARGS... (STDERR "*" matches anything)
  local code=$1 text=$2 errors=$3; shift 4
  local out err got
  out=$("${run[@]}" "$@" 2> "$work/stderr"); got=$?
  err=$(< "$work/stderr")
  if [[ $got -ne $code || $out != "$text" || ($errors != "*" && $err != "$errors") ]]; then
    echo "FAIL: $* -> exit $got, '$out', '$err' (expected $code, '$text', '$errors')"; failed=1
  fi
}
expect 0 "成功缩放 2个图像！" "" -- --source "$work/src" --dest "$work/dst" --width 64 --height 48 --quality 70
expect 0 "成功缩放 0个图像！" "" -- --source "$work/empty" --dest "$work/dst"
expect 3 "源路径和目标路径不能相同！" "" -- --source "$work/src" --dest "$work/src/"
expect 3 "请选择源JPG图像所在路径！" "" -- --source "" --dest "$work/dst"
expect 3 "" "$work/gone"$'\n'"目录未找到。"$'\n'"请检查指定的目录名是否正确。" -- --source "$work/src" --dest "$work/gone"
# A failure names the file the run was at, as the status line showed it.
expect 1 "" "$work/src/a.jpg: 不能创建文件 /proc/a.jpg." -- --source "$work/src" --dest /proc
expect 2 "" "*" -- --source "$work/src"
expect 2 "" "*" -- --source "$work/src" --dest "$work/dst" --quality 101
expect 2 "" "*" -- --source "$work/src" --dest "$work/dst" --width 10
expect 2 "" "*" -- --source "$work/src" --dest "$work/dst" --width 10 --height 0x10
expect 2 "" "*" -- --source "$work/src" --dest "$work/dst" --colour red
# With standard error on a terminal: the panel's percentage and status line
# rewritten in place, and wiped before the closing count; nothing else on it.
quoted() { printf '%q ' "$@"; }
if ! command -v script > /dev/null; then
  # util-linux's script gives the run a terminal; install-deps asks for it.
  echo "SKIP: on a terminal: no script command"
else
  mkdir "$work/dst-tty"
  shown=$(script -qec "$(quoted "${run[@]}" --source "$work/src" --dest "$work/dst-tty") > $(quoted "$work/out")" /dev/null)
  got=$?
  expected=$'\r  0% 正在获取文件列表...'
  for line in "  0% 正在处理：$work/src/a.jpg" " 50% 正在处理：$work/src/a.jpg" " 50% 正在处理：$work/src/sub/B.JPG" \
              "100% 正在处理：$work/src/sub/B.JPG"; do
    expected+=$'\r'"$line"
  done
  if [[ $got -ne 0 || $(< "$work/out") != "成功缩放 2个图像！" || $shown != "$expected"$'\r'+( )$'\r' ]]; then
    echo "FAIL: on a terminal -> exit $got, '$(< "$work/out")', $(printf %q "$shown")"; failed=1
  fi
fi
# Nothing was run for the bad ones: the last good run's files are all there is.
size=$(head -c 200 "$work/dst/a.jpg" | od -An -tx1 | tr -d ' \n' | grep -o 'ffc00011080030004003' || true)
[[ -n $size ]] || { echo "FAIL: a.jpg is not a 64 x 48 baseline JPEG"; failed=1; }
[[ $(LC_ALL=C ls "$work/dst") == $'B.JPG\na.jpg' ]] || { echo "FAIL: the destination holds $(ls "$work/dst")"; failed=1; }
((failed == 0)) && echo "runs without a window: all passed"
exit $failed
