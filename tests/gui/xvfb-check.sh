#!/bin/bash
# The graphical program on a real X server: vorteqlite under xvfb-run with
# nine simulated phones (one more than the window has panels) and a private
# HOME whose options reload a fixture archive at start-up and write the
# application log. Waits at most 30 s for the archive's "Flash file ...
# loaded" line in that log and grabs the screen twice: the window at its
# start-up size of 1024x768 into BUILD/screenshots/vorteqlite.png, then
# shrunk to its minimum of 800x600 into BUILD/screenshots/vorteqlite-800x600.png.
# Fails when the program died, nothing loaded or a picture has one colour.
# Exit code 77 (skipped) without xvfb-run.
#
#     tests/gui/xvfb-check.sh BUILD_DIR
set -euo pipefail

build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v xvfb-run > /dev/null; then
  echo "SKIP: xvfb-run is not installed (scripts/common.sh lists it)"
  exit 77
fi

work=$(mktemp -d /tmp/vq-xvfb-XXXXXX)
program_pid=""
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2> /dev/null; then
    kill -KILL "$program_pid" 2> /dev/null || true
  fi
  "$source_dir/tests/sim/bin/adb" kill-server > /dev/null 2>&1 || true
  "$source_dir/tests/sim/bin/vqsim" stop > /dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home"
export VQ_SIM_DIR="$work/sim"
export PROBIX_SYSFS_ROOT="$VQ_SIM_DIR/sys"
export PATH="$source_dir/tests/sim/bin:$PATH"
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
mkdir -p "$HOME/.flasher" "$work/logs" "$build/screenshots"
vqsim init
for phone in 1 2 3 4 5 6 7 8 9; do
  if ((phone % 2)); then mode=fastboot; else mode=device; fi
  vqsim add "PHONE$phone" "$mode"
done
cp "$source_dir/tests/fixtures/window/two-groups.zip" "$work/two-groups.zip"
cat > "$HOME/.flasher/.vorteqlite.opt" << OPTIONS
[General]
AutoReloadLocalTabSettings=true
LatestZIPFileInLocal=$work/two-groups.zip
FlashLogAllFile=true
FlashLogAllFileName=application.log
FlashLogDirectory=$work/logs
OPTIONS

picture="$build/screenshots/vorteqlite.png"
small="$build/screenshots/vorteqlite-800x600.png"
rm -f "$picture" "$small"
export VQ_XVFB_WORK="$work" VQ_XVFB_BUILD="$build" VQ_XVFB_PICTURE="$picture" VQ_XVFB_SMALL="$small"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  "$VQ_XVFB_BUILD/bin/vorteqlite" > "$VQ_XVFB_WORK/output.txt" 2>&1 &
  pid=$!
  echo $pid > "$VQ_XVFB_WORK/pid"
  loaded=0
  for _ in $(seq 300); do
    if grep -q "Flash file .* loaded" "$VQ_XVFB_WORK/logs/application.log" 2> /dev/null; then
      loaded=1
      break
    fi
    kill -0 $pid 2> /dev/null || break
    sleep 0.1
  done
  # The panels and the notification settle.
  sleep 2
  alive=0
  kill -0 $pid 2> /dev/null && alive=1
  windows=$(xdotool search --onlyvisible --name "Vorteq Lite" 2> /dev/null | wc -l)
  grab=$("$VQ_XVFB_BUILD/bin/vq_screen_grab" "$VQ_XVFB_PICTURE" || true)
  # The same window at its minimum size.
  for window in $(xdotool search --onlyvisible --name "Vorteq Lite" 2> /dev/null); do
    xdotool windowsize "$window" 800 600 2> /dev/null || true
  done
  sleep 1
  small=$("$VQ_XVFB_BUILD/bin/vq_screen_grab" "$VQ_XVFB_SMALL" || true)
  kill -TERM $pid 2> /dev/null || true
  wait $pid
  code=$?
  echo "loaded=$loaded alive=$alive windows=$windows exit=$code 1024x768: $grab 800x600: $small"
  [ $loaded = 1 ] || { echo "FAIL: no flash file loaded within 30 s"; exit 1; }
  [ $alive = 1 ] || { echo "FAIL: vorteqlite died"; exit 1; }
  [ "$windows" -ge 1 ] || { echo "FAIL: no visible window named Vorteq Lite"; exit 1; }
  [ $code = 0 ] || { echo "FAIL: vorteqlite ended with $code after SIGTERM"; exit 1; }
  for shot in "$grab" "$small"; do
    case "$shot" in
      *colours=0|*colours=1|"") echo "FAIL: a screen picture has one colour or none"; exit 1 ;;
    esac
  done
' || { echo "--- program output"; cat "$work/output.txt" 2> /dev/null; exit 1; }
echo "screenshots: $picture $small"
