#!/usr/bin/env bash
# fuzz/run.sh TARGET [SECONDS]
#
# Builds one fuzz target with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/fuzz-build.sh) and runs it for SECONDS
# (default 60) from its committed corpus in fuzz/corpus/TARGET and its large
# generated seeds (fuzz/generate-seeds.py, written to
# build-fuzz/fuzz/seeds/TARGET by the build), with the words of
# fuzz/TARGET.dict when there is one (the file-type check takes the
# flash files' words). Inputs grow to 512 KB, settings files to 128 KB. New inputs go
# to build-fuzz/corpus/TARGET, a finding to build-fuzz/findings/TARGET/; the
# committed corpus is never changed. Exits non-zero on a finding.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
target="${1:-}"
seconds="${2:-60}"
if [ -z "$target" ] || [ ! -d "$root/fuzz/corpus/$target" ]; then
  echo "usage: fuzz/run.sh TARGET [SECONDS]; targets: $(ls "$root/fuzz/corpus" | tr '\n' ' ')" >&2
  exit 2
fi

"$root/scripts/fuzz-build.sh" "fuzz_$target"

work="$root/build-fuzz/corpus/$target"
findings="$root/build-fuzz/findings/$target"
mkdir -p "$work" "$findings"
# The files the targets write go to memory where it can: the settings
# writers sync every file they save to the disk.
scratch=/tmp
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
  scratch=/dev/shm
fi
home="$(mktemp -d -p "$scratch")"
trap 'rm -rf "$home"' EXIT

# The inputs reach the size of the generated seeds: a few hundred KB. The
# settings files stop at 128 KB: their load reads the file three times,
# writes it back and logs a WARNING per dropped line, a cost that grows with
# the input and that the sanitizers make up to 8 s at 512 KB (1 to 4 s in a
# release build), too close to the 10 s that marks a hang; at 128 KB it
# stays under 4 s.
options=(-max_len=524288)
case "$target" in
  options | external_tools | usb_map) options=(-max_len=131072) ;;
esac
# The file-type check reads flash files too: it takes their words.
dictionary="$root/fuzz/$target.dict"
if [ "$target" = file_type ]; then
  dictionary="$root/fuzz/flashfile.dict"
fi
if [ -f "$dictionary" ]; then
  options+=(-dict="$dictionary")
fi

# Each input runs at most 10 s: a slower one is a finding (a hang).
HOME="$home" TMPDIR="$home" QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS="abort_on_error=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
  "$root/build-fuzz/fuzz/fuzz_$target" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "${options[@]}" -artifact_prefix="$findings/" \
  "$work" "$root/fuzz/corpus/$target" "$root/build-fuzz/fuzz/seeds/$target"
