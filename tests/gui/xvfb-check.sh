#!/bin/bash
# The graphical program on a real X server: vorteqlite under xvfb-run with
# nine simulated phones (one more than the window has panels) and a private
# HOME whose options reload a fixture archive at start-up and write the
# application log. Waits at most 30 s for the archive's "Flash file ...
# loaded" line in that log and grabs the screen twice: the window at its
# start-up size of 1024x768 into BUILD/screenshots/vorteqlite.png, then
# shrunk to its minimum of 800x600 into BUILD/screenshots/vorteqlite-800x600.png.
# Then, on a screen of 800x600, three phones in fastboot (serials of 20, 16
# and 6 characters) run the archive's "Failing flash" configuration: the
# graphical program's start-up driven from inside (tests/startup/stub, its
# "flash" scenario) clicks "Start to flash" and answers "Yes"; once the log
# holds the three failures the screen goes into
# BUILD/screenshots/vorteqlite-800x600-failed.png.
# Last, on a screen of 800x600, three phones in their main OS run the
# archive's "Fastboot flash" configuration, which starts in the boot loader,
# with reboots of 20 s against an enumeration time-out of 5 s
# (VQ_ENUMERATION_TIMEOUT): once the log holds the three time-outs, while the
# phones are still away, the screen goes into
# BUILD/screenshots/vorteqlite-800x600-enumeration-timeout.png.
# Fails when the program died, nothing loaded, the window does not fit the
# small screen, the flashes did not fail, or a picture has one colour.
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

# Waits while the program (pid $3) lives, at most $4 tenths of a second, until
# the application log holds $2 lines matching $1; prints how many it holds.
wait_for_lines() {
  local found=0
  for _ in $(seq "$4"); do
    found=$(grep -c -- "$1" "$VQ_XVFB_WORK/logs/application.log" 2> /dev/null || true)
    [ "${found:-0}" -ge "$2" ] && break
    kill -0 "$3" 2> /dev/null || break
    sleep 0.1
  done
  echo "${found:-0}"
}
# xvfb-run is a POSIX shell script, which drops exported bash functions: the
# inner scripts get it as text.
export VQ_XVFB_FUNCTIONS="$(declare -f wait_for_lines)"

picture="$build/screenshots/vorteqlite.png"
small="$build/screenshots/vorteqlite-800x600.png"
rm -f "$picture" "$small"
export VQ_XVFB_WORK="$work" VQ_XVFB_BUILD="$build" VQ_XVFB_PICTURE="$picture" VQ_XVFB_SMALL="$small"
xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
  set -u
  eval "$VQ_XVFB_FUNCTIONS"
  "$VQ_XVFB_BUILD/bin/vorteqlite" > "$VQ_XVFB_WORK/output.txt" 2>&1 &
  pid=$!
  echo $pid > "$VQ_XVFB_WORK/pid"
  loaded=$(wait_for_lines "Flash file .* loaded" 1 $pid 300)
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
  [ "$loaded" -ge 1 ] || { echo "FAIL: no flash file loaded within 30 s"; exit 1; }
  [ $alive = 1 ] || { echo "FAIL: vorteqlite died"; exit 1; }
  [ "$windows" -ge 1 ] || { echo "FAIL: no visible window named Vorteq Lite"; exit 1; }
  [ $code = 0 ] || { echo "FAIL: vorteqlite ended with $code after SIGTERM"; exit 1; }
  for shot in "$grab" "$small"; do
    case "$shot" in
      *colours=0|*colours=1|"") echo "FAIL: a screen picture has one colour or none"; exit 1 ;;
    esac
  done
' || { echo "--- program output"; cat "$work/output.txt" 2> /dev/null; exit 1; }

# A new simulation without phones, and an empty log folder.
fresh_simulation() {
  "$source_dir/tests/sim/bin/vqsim" stop > /dev/null 2>&1 || true
  rm -rf "$VQ_SIM_DIR" "$work/logs"
  mkdir -p "$work/logs"
  vqsim init
}
# Runs the graphical program's start-up driven from inside on a screen of
# 800x600 over the phones added since the last fresh_simulation, with the
# archive's configuration $1 chosen; once the application log holds three
# lines matching $2 (at most $3 tenths of a second) the screen goes into $4.
flash_on_small_screen() {
  rm -f "$4"
  cat > "$HOME/.flasher/.vorteqlite.opt" << OPTIONS
[General]
AutoReloadLocalTabSettings=true
LatestZIPFileInLocal=$work/two-groups.zip
LatestFlashConfigInLocal=$1
FlashLogAllFile=true
FlashLogAllFileName=application.log
FlashLogDirectory=$work/logs
OPTIONS
  VQ_XVFB_AWAITED="$2" VQ_XVFB_LIMIT="$3" VQ_XVFB_SHOT="$4" VQ_GUI_STUB_SCENARIO=flash \
    xvfb-run -a -s "-screen 0 800x600x24" bash -c '
    set -u
    eval "$VQ_XVFB_FUNCTIONS"
    "$VQ_XVFB_BUILD/tests/startup_gui_stub" > "$VQ_XVFB_WORK/output.txt" 2>&1 &
    pid=$!
    ended=$(wait_for_lines "$VQ_XVFB_AWAITED" 3 $pid "$VQ_XVFB_LIMIT")
    # The panels show their results.
    sleep 2
    alive=0
    kill -0 $pid 2> /dev/null && alive=1
    geometry=$(xdotool search --onlyvisible --name "Vorteq Lite" getwindowgeometry 2> /dev/null \
      | sed -n "s/.*Geometry: //p" | head -1)
    grab=$("$VQ_XVFB_BUILD/bin/vq_screen_grab" "$VQ_XVFB_SHOT" || true)
    kill -TERM $pid 2> /dev/null || true
    wait $pid
    code=$?
    echo "ended=$ended alive=$alive window=$geometry exit=$code $VQ_XVFB_SHOT: $grab"
    grep -q "flash started" "$VQ_XVFB_WORK/output.txt" || { echo "FAIL: the flash was not started"; exit 1; }
    [ "$ended" -ge 3 ] || { echo "FAIL: the log has no three lines \"$VQ_XVFB_AWAITED\" in time"; exit 1; }
    [ $alive = 1 ] || { echo "FAIL: the program died"; exit 1; }
    [ $code = 0 ] || { echo "FAIL: the program ended with $code after SIGTERM"; exit 1; }
    width=${geometry%x*}
    height=${geometry#*x}
    [ "${width:-9999}" -le 800 ] && [ "${height:-9999}" -le 600 ] \
      || { echo "FAIL: the window ($geometry) is larger than the 800x600 screen"; exit 1; }
    case "$grab" in
      *colours=0|*colours=1|"") echo "FAIL: the picture has one colour or none"; exit 1 ;;
    esac
  ' || { echo "--- program output"; cat "$work/output.txt" 2> /dev/null; exit 1; }
}

# The failed flash on a screen of 800x600.
failed="$build/screenshots/vorteqlite-800x600-failed.png"
fresh_simulation
vqsim add LONG fastboot --serial ZY22ABCDEF1234567890
vqsim add HEX fastboot --serial 0123456789ABCDEF
vqsim add PHONE1 fastboot
flash_on_small_screen failing "Flash failed (Command type" 900 "$failed"

# The enumeration time-out on a screen of 800x600: the phones come back 20 s
# after their reboot, well after the picture.
timed_out="$build/screenshots/vorteqlite-800x600-enumeration-timeout.png"
fresh_simulation
vqsim add LONG device --serial ZY22ABCDEF1234567890
vqsim add HEX device --serial 0123456789ABCDEF
vqsim add PHONE1 device
for phone in LONG HEX PHONE1; do
  vqsim set "$phone" reboot_delay_ms 20000
done
VQ_ENUMERATION_TIMEOUT=5 flash_on_small_screen fastboot \
  "Flash failed (Command type: Device enumeration)" 600 "$timed_out"
echo "screenshots: $picture $small $failed $timed_out"
