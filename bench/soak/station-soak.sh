#!/usr/bin/env bash
# A station soak of the console program, run by hand (ctest does not run it):
# `vorteqlitecli -d -f soak.json` over simulated phones for a while, each
# phone unplugged and plugged again once its flash has ended, so that it is
# flashed again and again (reboot into the boot loader, flash, reboot into
# the main OS), with faults mixed in:
#   - a phone unplugged during its flash, and plugged again;
#   - slow reboots (15 s);
#   - a phone plugged again during its reboot into the boot loader, which it
#     leaves for the main OS (its flash waits for the boot loader in vain);
#   - a tool that hangs (fastboot's "flash" answers after 45 s, beyond the
#     command's time-out) for a few seconds now and then;
#   - a slow "adb devices" (4 s) for half a minute now and then;
#   - the first phone replaced on its port by another one during a reboot,
#     once;
#   - a second phone showing the serial of the second phone during its
#     flash, once;
# and at the end the operator's stop (SIGTERM) while 8 flashes run.
#
# With --flood the tools also flood both channels with lines that carry
# escape codes and bytes that are not UTF-8, before they answer: every
# device listing ("adb devices", "fastboot devices") 100,000 lines on each,
# and one flash command (a reboot, a flash) in three 150,000 lines on each.
#
#     station-soak.sh [--program PATH] [--phones N] [--minutes M] [--flood] [--keep]
#                     (defaults: the build's vorteqlitecli, 16 phones, 20 minutes)
#
# It prints the flashes and their results by code, whether every flash printed
# one end line and wrote one result file, the program's resident memory,
# threads, open files and zombie children over the first and the last third
# of the run and every 5 minutes, the size of the application log (written
# beside the result files), the
# stop's figures and the processes left behind. --keep keeps the run's folder
# (output, samples, simulation, result files, application log).
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
program="$repo/build/bin/vorteqlitecli"
phones=16
minutes=20
keep=0
flood=0
while (($# > 0)); do
    case "$1" in
    --program) program="$2"; shift 2 ;;
    --phones) phones="$2"; shift 2 ;;
    --minutes) minutes="$2"; shift 2 ;;
    --flood) flood=1; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--program PATH] [--phones N] [--minutes M] [--flood] [--keep]" >&2; exit 2 ;;
    esac
done
((phones >= 8)) || { echo "at least 8 phones: the stop cuts 8 flashes" >&2; exit 2; }

root="$(mktemp -d /tmp/vq-soak-XXXXXX)"
export VQ_SIM_DIR="$root/sim"
export HOME="$root/home"
export PROBIX_SYSFS_ROOT="$VQ_SIM_DIR/sys"
export PATH="$repo/tests/sim/bin:$PATH"
export QT_QPA_PLATFORM=offscreen
unset ANDROID_SERIAL XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
work="$root/work"
results="$root/results"
output="$root/output.log"
samples="$root/samples.txt"
mkdir -p "$work" "$results" "$HOME/.flasher"
cp "$here/soak.json" "$work/"
head -c 262144 /dev/urandom >"$work/boot.img"
cat >"$HOME/.flasher/.vorteqlite.opt" <<EOF
[General]
FlashLogResultEnabled=true
FlashLogDirectory=$results
FlashLogResultFileName=\${serial}/\${24h}-\${minute}-\${second}-\${msecond}.xml
FlashLogAllFile=true
FlashLogAllFileName=station.log
EOF

# ---- Flooding tools ----
# Stand-ins for adb and fastboot, found on the PATH before the simulation's
# own, that flood both channels and then hand the call to the simulation.
if ((flood)); then
    flooders="$root/flooders"
    mkdir -p "$flooders"
    for tool in adb fastboot; do
        {
            echo '#!/usr/bin/env bash'
            echo "# Floods both channels at once, then runs the simulation's $tool."
            echo "real='$repo/tests/sim/bin/$tool'"
            cat <<'EOF'
lines=0
if [[ "${!#}" == devices ]]; then
    lines=100000
elif [[ " $* " == *" reboot "* || " $* " == *" flash "* ]] && ((RANDOM % 3 == 0)); then
    lines=150000
fi
if ((lines > 0)); then
    # An escape code and two bytes that are not UTF-8 on every line.
    yes $'flood on output \e[31mred\e[0m \xff\xfe' | head -n "$lines" &
    yes $'flood on error \e[2J\e[H \xc3\x28' | head -n "$lines" >&2
    wait
fi
exec "$real" "$@"
EOF
        } >"$flooders/$tool"
        chmod +x "$flooders/$tool"
    done
    export PATH="$flooders:$PATH"
fi

now() { date +%s; }
log() { printf '%s %s\n' "$(date +%T)" "$*" >>"$root/driver.log"; }

# Result files written for a serial.
results_of() {
    local files=("$results/$1"/*.xml)
    [[ -e "${files[0]}" ]] && echo "${#files[@]}" || echo 0
}

# Waits until the serial has more than $2 result files; at most $3 s.
wait_results() {
    local serial="$1" count="$2" limit="$3" start
    start=$(now)
    while (($(results_of "$serial") <= count)); do
        (($(now) - start >= limit)) && return 1
        kill -0 "$pid" 2>/dev/null || return 1
        sleep 0.5
    done
}

# Lines of a device's command log that contain the text.
received() {
    grep -c -- "$2" "$VQ_SIM_DIR/devices/$1/log" 2>/dev/null || true
}

plugged() {
    [[ -e "$VQ_SIM_DIR/devices/$1/plugged_node" ]]
}

# Waits until the phone received one more reboot into the boot loader than
# $2 and has left the bus for it; at most 120 s.
wait_gone_to_bootloader() {
    local serial="$1" before="$2" start
    start=$(now)
    until (($(received "$serial" "reboot bootloader") > before)) && ! plugged "$serial"; do
        (($(now) - start >= 120)) && return 1
        sleep 0.1
    done
}

# Unplugged long enough for a scan round to see it, then plugged: the
# program sees a new device and flashes it. A phone a fault left in another
# mode (its boot loader) is first put back into the main OS, as an operator
# reboots it by hand: on demand only a phone in the main OS is flashed.
replug() {
    if [[ "$(vqsim state "$1")" != device ]]; then
        log "$1: put back into the main OS by hand"
        vqsim set-state "$1" device
    fi
    vqsim unplug "$1"
    sleep 2.5
    vqsim plug "$1"
}

serial_of() {
    printf 'SOAK%03d' "$1"
}

# ---- The phones ----
vqsim init || exit 1
for ((i = 1; i <= phones; i++)); do
    serial=$(serial_of "$i")
    node="$((1 + (i - 1) / 15))-$((1 + (i - 1) % 15))"
    vqsim add "$serial" device --node "$node" || exit 1
    vqsim set "$serial" reboot_delay_ms $((300 + RANDOM % 1700))
done

# ---- The program ----
(cd "$work" && exec "$program" -d -f soak.json) >"$output" 2>&1 &
pid=$!
for ((t = 0; t < 600; t++)); do
    grep -q "Waiting for devices" "$output" && break
    sleep 0.1
done
started=$(now)
deadline=$((started + minutes * 60))

# ---- Samples: resident memory (kB), threads, open files, zombie children ----
sample() {
    local rss threads fds zombies
    while kill -0 "$pid" 2>/dev/null; do
        rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
        threads=$(awk '/^Threads:/ {print $2}' "/proc/$pid/status" 2>/dev/null)
        fds=$(find "/proc/$pid/fd" -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
        zombies=$(pgrep -c -r Z -P "$pid" || true)
        [[ -n "$rss" ]] && echo "$(($(now) - started)) $rss $threads $fds $zombies" >>"$samples"
        sleep 5
    done
}
sample &
sampler=$!

# ---- One driver per phone ----
# Each cycle waits for the end of the phone's flash, then plugs it again,
# now and then with a fault.
drive() {
    local index="$1" serial cycle=0 count fault before node
    serial=$(serial_of "$index")
    count=0
    while (($(now) < deadline)); do
        if ! wait_results "$serial" "$count" 300; then
            log "$serial: no result within 300 s (cycle $cycle)"
        fi
        count=$(results_of "$serial")
        (($(now) < deadline)) || break
        cycle=$((cycle + 1))
        fault=$((RANDOM % 100))
        if ((index == 1 && cycle == 3)); then
            # Replaced on its port during its reboot into the boot loader.
            before=$(received "$serial" "reboot bootloader")
            node=$(vqsim node "$serial")
            replug "$serial"
            if wait_gone_to_bootloader "$serial" "$before"; then
                vqsim unplug "$serial"
                vqsim add SOAKNEW1 device --node "$node"
                log "$serial: replaced by SOAKNEW1 on $node"
                wait_results "$serial" "$count" 300
                wait_results SOAKNEW1 0 300
                vqsim remove SOAKNEW1
                count=$(results_of "$serial")
                sleep 2.5
                vqsim plug "$serial"
            fi
        elif ((index == 2 && cycle == 4)); then
            # Another phone shows this phone's serial during its flash.
            replug "$serial"
            sleep 1
            vqsim add SOAKTWIN device --serial "$serial" --node 9-1
            log "$serial: twin plugged"
            sleep 20
            vqsim remove SOAKTWIN
        elif ((fault < 8)); then
            replug "$serial"
            sleep $((1 + RANDOM % 5))
            log "$serial: unplugged during its flash"
            replug "$serial"
        elif ((fault < 14)); then
            log "$serial: slow reboots"
            vqsim set "$serial" reboot_delay_ms 15000
            replug "$serial"
            wait_results "$serial" "$count" 300
            count=$(results_of "$serial")
            vqsim set "$serial" reboot_delay_ms $((300 + RANDOM % 1700))
            replug "$serial"
        elif ((fault < 20)); then
            # Back in the main OS during its reboot into the boot loader.
            before=$(received "$serial" "reboot bootloader")
            replug "$serial"
            if wait_gone_to_bootloader "$serial" "$before"; then
                vqsim set-state "$serial" device
                vqsim plug "$serial"
                log "$serial: back in the main OS during its reboot into the boot loader"
            fi
        else
            replug "$serial"
        fi
    done
}

# ---- Faults of the whole station ----
# A tool's command answers late for a while: TOOL COMMAND DELAY_MS SECONDS.
slow_tool() {
    log "$1 $2 answers after $3 ms for $4 s"
    vqsim tool-delay "$1" "$2" "$3"
    sleep "$4"
    vqsim tool-delay "$1" "$2" 0
}

station_faults() {
    local next_hang=$((started + 120)) next_slow=$((started + 200))
    while (($(now) < deadline)); do
        if (($(now) >= next_hang)); then
            # Beyond the flash command's time-out of 30 s: it hangs.
            slow_tool fastboot flash 45000 5
            next_hang=$(($(now) + 180 + RANDOM % 120))
        fi
        if (($(now) >= next_slow)); then
            slow_tool adb devices 4000 30
            next_slow=$(($(now) + 240 + RANDOM % 120))
        fi
        sleep 1
    done
}

drivers=()
for ((i = 1; i <= phones; i++)); do
    drive "$i" &
    drivers+=("$!")
done
station_faults &
drivers+=("$!")
for driver in "${drivers[@]}"; do
    wait "$driver"
done
vqsim tool-delay fastboot flash 0
vqsim tool-delay adb devices 0

# ---- The operator's stop while 8 flashes run ----
# Each driver ended once its phone's last flash had ended.
sleep 5
results_before_stop=$(find "$results" -name '*.xml' | wc -l)
lines_before_stop=$(wc -l <"$output")
# Slow reboots keep the 8 flashes going while the others are started.
for ((i = 1; i <= 8; i++)); do
    vqsim set-state "$(serial_of "$i")" device
    vqsim set "$(serial_of "$i")" reboot_delay_ms 20000
    vqsim unplug "$(serial_of "$i")"
done
sleep 2.5
for ((i = 1; i <= 8; i++)); do
    vqsim plug "$(serial_of "$i")"
done
# The 8 flashes have begun (at most a minute), and are a moment under way.
for ((t = 0; t < 600; t++)); do
    (($(tail -n +"$((lines_before_stop + 1))" "$output" | grep -c "Starting flash \.\.\.") >= 8)) && break
    sleep 0.1
done
sleep 1
kill -TERM "$pid"
exit_code=""
for ((t = 0; t < 600; t++)); do
    if ! kill -0 "$pid" 2>/dev/null; then
        wait "$pid"
        exit_code=$?
        break
    fi
    sleep 0.1
done
[[ -n "$exit_code" ]] || {
    kill -KILL "$pid"
    exit_code="none (killed after 60 s)"
}
kill "$sampler" 2>/dev/null
wait "$sampler" 2>/dev/null
vqsim stop
# What is left: processes of this simulation (their environment names it)
# other than this script.
leftovers=0
for environ in /proc/[0-9]*/environ; do
    other="${environ#/proc/}"
    other="${other%/environ}"
    ((other == $$ || other == BASHPID)) && continue
    if { tr '\0' '\n' <"$environ"; } 2>/dev/null | grep -qx "VQ_SIM_DIR=$VQ_SIM_DIR"; then
        leftovers=$((leftovers + 1))
        echo "left: $(tr '\0' ' ' <"/proc/$other/cmdline" 2>/dev/null)"
    fi
done

# ---- Figures ----
ran=$(($(now) - started))
echo "station soak: $phones phones, $minutes min (ran $ran s), program $program"
mapfile -t outcomes < <(find "$results" -name '*.xml' -exec sed -n \
    -e 's:.*<RESULT>\(.*\)</RESULT>.*:\1:p' -e 's:.*<ERROR>\(.*\)</ERROR>.*:\1:p' {} \; | paste -d' ' - -)
echo "flashes (result files): ${#outcomes[@]}"
printf '%s\n' "${outcomes[@]}" | sort | uniq -c | sed 's/^/  /'
ends=$(grep -cE "Flash success \(duration=|Flash failed \(Command type: |Flash cancelled$" "$output")
echo "end lines printed: $ends; result files: ${#outcomes[@]}"
echo "phone shown in another state during a wait (INFO lines): $(grep -c "is in [A-Z_]*, waiting for" "$output")"
passes=$(printf '%s\n' "${outcomes[@]}" | grep -c '^PASS' || true)
flashed=$(cat "$VQ_SIM_DIR"/devices/*/flashed 2>/dev/null | wc -l)
echo "boot images that reached a phone: $flashed (PASS: $passes)"
echo "stop: exit code $exit_code;" \
    "$(tail -n +"$((lines_before_stop + 1))" "$output" | grep -oE "Stopping: [0-9]+ running flash\(es\) cancelled" || echo "no Stopping line");" \
    "'Flash cancelled' lines after the stop: $(tail -n +"$((lines_before_stop + 1))" "$output" | grep -c "Flash cancelled$");" \
    "result files written at the stop: $(($(find "$results" -name '*.xml' | wc -l) - results_before_stop))"
awk -v total="$ran" '
    { t[NR] = $1; rss[NR] = $2; thr[NR] = $3; fd[NR] = $4; zo[NR] = $5 }
    END {
        third = total / 3
        for (i = 1; i <= NR; i++) {
            part = t[i] < third ? 1 : (t[i] >= 2 * third ? 3 : 2)
            if (part == 2) continue
            n[part]++; r[part] += rss[i]; h[part] += thr[i]; f[part] += fd[i]
            if (rss[i] > rm[part]) rm[part] = rss[i]
            if (thr[i] > hm[part]) hm[part] = thr[i]
            if (fd[i] > fm[part]) fm[part] = fd[i]
            if (zo[i] > zm[part]) zm[part] = zo[i]
        }
        for (p = 1; p <= 3; p += 2) {
            if (!n[p]) continue
            printf "%s third: resident memory mean %.1f MB (max %.1f), threads mean %.1f (max %d), open files mean %.1f (max %d), zombie children max %d (%d samples)\n",
                p == 1 ? "first" : "last", r[p] / n[p] / 1024, rm[p] / 1024, h[p] / n[p], hm[p], f[p] / n[p], fm[p], zm[p], n[p]
        }
    }' "$samples"
awk '$1 >= next_mark { printf "%s%d min %.1f", sep, $1 / 60, $2 / 1024; sep = ", "; next_mark += 300 }
     END { print "" }' next_mark=0 sep="resident memory every 5 minutes (MB): " "$samples"
echo "application log: $(wc -c <"$results/station.log" 2>/dev/null || echo 0) bytes;" \
    "skipped-lines warnings: $(grep -c "External program sent too much logs, skipping" "$output")"
echo "processes of the simulation left: $leftovers"
echo "faults injected:"
sed 's/^[0-9:]* SOAK[0-9A-Z]*: //; s/^[0-9:]* //' "$root/driver.log" | sed 's/ (cycle [0-9]*)//' | sort | uniq -c | sed 's/^/  /'
if ((keep)); then
    echo "kept: $root"
else
    rm -rf "$root"
fi
