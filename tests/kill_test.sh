#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A run killed with SIGKILL at any moment leaves every destination file its
# old content or a complete new picture, never a stub; its temporary files
# are never taken for pictures by the next run.
#   kill_test.sh PIXALUNE_DRIVE DJPEG SAMPLE_JPG
set -euo pipefail
drive=$1 djpeg=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
src=$work/src out=$work/src/out   # the destination inside the source tree
mkdir -p "$out"
files=80
for ((i = 0; i < files; i++)); do cp "$sample" "$src/p$(printf %03d "$i").jpg"; done
# Half the outputs exist before: their old content is the sample itself.
for ((i = 0; i < files; i += 2)); do cp "$sample" "$out/p$(printf %03d "$i").jpg"; done

fail() { echo "FAIL: $*" >&2; exit 1; }

check_outputs() {
  local f name
  for f in "$out"/* "$out"/.[!.]*; do
    [[ -e $f ]] || continue
    name=${f##*/}
    if [[ ${name,,} == *.jpg ]]; then
      cmp -s "$f" "$sample" && continue
      # A complete new picture: decodes without a warning, at the target size.
      local header
      "$djpeg" -ppm -outfile "$work/decoded.ppm" "$f" 2> "$work/warn" || fail "$name does not decode"
      header=$(head -c 15 "$work/decoded.ppm" | tr '\n' ' ')
      [[ -s $work/warn ]] && fail "$name is damaged: $(cat "$work/warn")"
      [[ $header == "P6 1600 1200 "* ]] || fail "$name has header '$header'"
    else
      [[ $name == .pixalune-*.tmp ]] || fail "unexpected file $name"
    fi
  done
}

for delay in 0.3 0.7 1.2 1.8 2.6; do
  "$drive" --source "$src" --dest "$out" --width 1600 --height 1200 --quality 90 > /dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2> /dev/null || true
  wait "$pid" 2> /dev/null || true
  check_outputs
  echo "killed after ${delay}s: $(find "$out" -name '.pixalune-*.tmp' | wc -l) temporary files left"
done

# Every .jpg under the source now, outputs of the killed runs included, and
# none of the temporary files.
expected=$(find "$src" -iname '*.jpg' | wc -l)
result=$("$drive" --source "$src" --dest "$out" --width 1600 --height 1200 --quality 90 2> /dev/null) ||
  fail "the second run failed: $result"
[[ $result == "成功缩放 ${expected}个图像！" ]] || fail "second run said '$result', expected $expected pictures"
check_outputs
echo "kill test passed: $expected pictures after 5 kills"
