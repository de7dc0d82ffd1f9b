#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A run killed with SIGKILL at any moment leaves every destination file its
# old content or a complete new picture, never a stub, and nothing else but
# its own hidden new file, which the next run removes: on ext4 and on tmpfs,
# the file systems whose unnamed files it relies on.
#   kill_test.sh PIXALUNE_DRIVE DJPEG SAMPLE_JPG
set -euo pipefail
drive=$1 djpeg=$2 sample=$3
work=$(mktemp -d)
mounted=
also=() # folders made outside $work
# Under set -e a failing command here would become the test's result: the
# clean-up never decides it.
cleanup() {
  local status=$?
  if [[ -n $mounted ]]; then
    umount "$mounted" 2> /dev/null || umount -l "$mounted" 2> /dev/null || true
  fi
  rm -rf "$work" "${also[@]}" 2> /dev/null || true
  exit "$status"
}
trap cleanup EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# check_outputs OUT [killed]: right after a kill the writer's own hidden
# new file may remain, for the next run into the folder to remove.
check_outputs() {
  local out=$1 killed=${2:-} f name header
  for f in "$out"/* "$out"/.[!.]*; do
    [[ -e $f || -L $f ]] || continue
    name=${f##*/}
    [[ -n $killed && $name == .pixalune-*.tmp && -f $f ]] && continue
    [[ ${name,,} == *.jpg && -f $f ]] || fail "stray file $name left in the destination"
    cmp -s "$f" "$sample" && continue
    # A complete new picture: decodes without a warning, at the target size.
    "$djpeg" -ppm -outfile "$work/decoded.ppm" "$f" 2> "$work/warn" || fail "$name does not decode"
    header=$(head -c 15 "$work/decoded.ppm" | tr '\n' ' ')
    [[ -s $work/warn ]] && fail "$name is damaged: $(cat "$work/warn")"
    [[ $header == "P6 1600 1200 "* ]] || fail "$name has header '$header'"
  done
}

# kill_runs ROOT: five runs killed at different moments, then one whole run.
kill_runs() {
  local src=$1/src out=$1/src/out # the destination inside the source tree
  local files=80 i delay pid expected result
  mkdir -p "$out"
  for ((i = 0; i < files; i++)); do cp "$sample" "$src/p$(printf %03d "$i").jpg"; done
  # Half the outputs exist before: their old content is the sample itself.
  for ((i = 0; i < files; i += 2)); do cp "$sample" "$out/p$(printf %03d "$i").jpg"; done

  for delay in 0.3 0.7 1.2 1.8 2.6; do
    "$drive" --source "$src" --dest "$out" --width 1600 --height 1200 --quality 90 > /dev/null 2>&1 &
    pid=$!
    sleep "$delay"
    kill -KILL "$pid" 2> /dev/null || true
    wait "$pid" 2> /dev/null || true
    check_outputs "$out" killed
  done

  # Every .jpg under the source now, outputs of the killed runs included.
  expected=$(find "$src" -iname '*.jpg' | wc -l)
  result=$("$drive" --source "$src" --dest "$out" --width 1600 --height 1200 --quality 90 2> /dev/null) ||
    fail "the whole run failed: $result"
  [[ $result == "成功缩放 ${expected}个图像！" ]] || fail "the whole run said '$result', expected $expected pictures"
  check_outputs "$out"
  echo "kill test passed on $(stat -f -c %T "$1"): $expected pictures after 5 kills"
}

# On ext4: the temporary folder, or the build folder we run in when that
# one lies elsewhere.
disk=$work/disk
if [[ $(stat -f -c %T "$work") != ext2/ext3 && $(stat -f -c %T .) == ext2/ext3 ]]; then
  disk=$(mktemp -d -p .)
  also+=("$disk")
fi
mkdir -p "$disk"
kill_runs "$disk"

# A tmpfs of our own where we may mount one, else the shared one.
tmpfs=
if [[ $(id -u) -eq 0 ]] && mkdir "$work/tmpfs" && mount -t tmpfs -o size=256m pixalune-kill-test "$work/tmpfs" 2> /dev/null; then
  mounted=$work/tmpfs tmpfs=$work/tmpfs
elif [[ -d /dev/shm && $(stat -f -c %T /dev/shm) == tmpfs ]]; then
  tmpfs=$(mktemp -d /dev/shm/pixalune-kill.XXXXXX)
  also+=("$tmpfs")
fi
if [[ -n $tmpfs ]]; then
  kill_runs "$tmpfs"
else
  echo "tmpfs part skipped: no tmpfs can be mounted and /dev/shm is none"
fi
