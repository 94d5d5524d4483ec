# Shared by the simulated tools in ../bin. Sourced, not run.
#
# The simulation lives in the folder named by VQ_SIM_DIR (layout in
# ../README.md). A device is plugged while its node exists in the fixture
# sysfs tree; its mode (the word in its "state" file) decides which tool sees
# it: adb sees the Android modes, fastboot the boot-loader modes.

# Helpers hand their results back in SIM_* variables rather than printing
# them: the tools then start few processes, which keeps them quick on a busy
# machine (the system gives some commands no more than 1.5 s).
#
# State files are read as [[ -f FILE ]] && read ... 2>/dev/null <FILE: a
# file may go between the check and the read (a released delay is removed, a
# device taken away), and the read's complaint would otherwise reach the
# tool's output as if the tool had printed it.

SIM_BIN="${BASH_SOURCE[0]%/*}/../bin"

# Modes adb lists, each with the state word adb prints for it.
SIM_ADB_MODES=" device recovery sideload unauthorized offline "
# Modes fastboot lists; dnx is the download mode that still answers fastboot.
SIM_FASTBOOT_MODES=" fastboot dnx "
# shellcheck disable=SC2034 # read by vqsim
# Every mode a device can be in (soc: firmware download, seen by no tool but
# the download library; dfu: seen by dfu-util; jlink: a J-Link probe, seen by
# JLinkExe).
SIM_ALL_MODES=" device recovery sideload unauthorized offline fastboot dnx soc dfu jlink "
# shellcheck disable=SC2034 # read by vqsim
# Modes in which the download library finds a device.
SIM_DOWNLOAD_MODES=" soc dnx "

# USB ids of a device in each mode unless its "usb" file says otherwise.
declare -A SIM_DEFAULT_IDS=(
    [device]=8087:0a5f [recovery]=8087:0a5f [sideload]=8087:0a5f
    [unauthorized]=8087:0a5f [offline]=8087:0a5f
    [fastboot]=8087:0a5e [dnx]=8087:0a65 [soc]=8087:0a82
    [dfu]=8087:0a99 [jlink]=1366:0101
)

# Android properties that follow the mode, unless the device's props files
# set them: the boot mode word (fota is the maker's word for its recovery)
# and whether the main OS has finished booting.
declare -A SIM_MODE_PROPS=(
    [device]="ro.bootmode=normal sys.boot_completed=1"
    [recovery]="ro.bootmode=fota"
    [sideload]="ro.bootmode=fota"
    [unauthorized]="ro.bootmode=normal sys.boot_completed=1"
    [offline]="ro.bootmode=normal"
)

# What a device shows while a reboot lingers before it leaves the bus: adb
# lists a device that was in an adb mode as offline; any other one is seen
# by no tool.
SIM_REBOOTING_MODE=rebooting

# Longest a reboot may be delayed and a tool may wait for a device, so that
# nothing started by a test outlives it for long. A test of that bound may
# give a shorter one in VQ_SIM_MAX_DELAY_MS.
SIM_MAX_DELAY_MS=60000
if [[ "${VQ_SIM_MAX_DELAY_MS:-}" =~ ^[0-9]+$ ]] && ((VQ_SIM_MAX_DELAY_MS < SIM_MAX_DELAY_MS)); then
    SIM_MAX_DELAY_MS=$VQ_SIM_MAX_DELAY_MS
fi

sim_fail() {
    echo "$*" >&2
    exit 1
}

# Checks that VQ_SIM_DIR names an initialised simulation.
sim_require() {
    [[ -n "${VQ_SIM_DIR:-}" ]] || sim_fail "${SIM_TOOL:-vqsim}: VQ_SIM_DIR is not set (simulated tool)"
    [[ -d "$VQ_SIM_DIR/devices" ]] ||
        sim_fail "${SIM_TOOL:-vqsim}: $VQ_SIM_DIR is not a simulation folder (run: vqsim init)"
}

# One quoted command line: the tool, then each argument as the shell would
# need it (plain words stay as they are).
sim_command_line() {
    local line="$1" arg quoted
    shift
    for arg in "$@"; do
        printf -v quoted '%q' "$arg"
        line+=" $quoted"
    done
    printf '%s\n' "$line"
}

# Appends a command line to the simulation's log of every tool call.
sim_log_global() {
    sim_command_line "$@" >>"$VQ_SIM_DIR/log"
}

# Appends a command line to the log of the device that received it.
sim_log_device() {
    local serial="$1"
    shift
    sim_command_line "$@" >>"$VQ_SIM_DIR/devices/$serial/log"
}

# Serializes the changes of one device: fd 9 holds the device's own lock
# (locks/devices/SERIAL) until sim_unlock, so calls for different devices run
# side by side. The wait is a hang guard.
sim_lock() {
    [[ -d "$VQ_SIM_DIR/locks/devices" ]] || mkdir -p "$VQ_SIM_DIR/locks/devices"
    exec 9>>"$VQ_SIM_DIR/locks/devices/$1"
    flock -w 120 9 || sim_fail "${SIM_TOOL:-vqsim}: device '$1' is locked"
}

sim_unlock() {
    exec 9>&-
}

# What the devices share has short locks of its own, taken inside a device's
# lock and never the other way round: "usb" for the root hubs and their
# device numbers, "ports" for the choice of a free port. fd 8 holds it until
# sim_unlock_shared.
sim_lock_shared() {
    [[ -d "$VQ_SIM_DIR/locks" ]] || mkdir -p "$VQ_SIM_DIR/locks"
    exec 8>>"$VQ_SIM_DIR/locks/$1"
    flock -w 120 8 || sim_fail "${SIM_TOOL:-vqsim}: the simulation's $1 lock is held"
}

sim_unlock_shared() {
    exec 8>&-
}

sim_valid_serial() {
    [[ "$1" =~ ^[A-Za-z0-9._:-]+$ && "$1" != "." && "$1" != ".." ]]
}

sim_device_dir() {
    printf '%s\n' "$VQ_SIM_DIR/devices/$1"
}

sim_exists() {
    sim_valid_serial "$1" && [[ -d "$VQ_SIM_DIR/devices/$1" ]]
}

# The mode of a device, in SIM_MODE (empty when it has none).
sim_mode() {
    SIM_MODE=""
    [[ -f "$VQ_SIM_DIR/devices/$1/state" ]] && read -r SIM_MODE 2>/dev/null <"$VQ_SIM_DIR/devices/$1/state"
    return 0
}

# The value of a key in a file of name=value lines (the first such line), in
# SIM_VALUE; fails when the key is missing.
sim_kv_get() {
    local file="$1" key="$2" line
    SIM_VALUE=""
    [[ -f "$file" ]] || return 1
    while IFS= read -r line || [[ -n "$line" ]]; do
        if [[ "${line%%=*}" == "$key" && "$line" == *=* ]]; then
            SIM_VALUE="${line#*=}"
            return 0
        fi
    done <"$file"
    return 1
}

# Sets a key in a file of name=value lines, keeping the other lines in order.
sim_kv_set() {
    local file="$1" key="$2" value="$3" line found=0
    local tmp="$file.tmp.$$"
    : >"$tmp"
    if [[ -f "$file" ]]; then
        while IFS= read -r line || [[ -n "$line" ]]; do
            if [[ "${line%%=*}" == "$key" && "$line" == *=* ]]; then
                ((found)) || printf '%s=%s\n' "$key" "$value" >>"$tmp"
                found=1
            else
                printf '%s\n' "$line" >>"$tmp"
            fi
        done <"$file"
    fi
    ((found)) || printf '%s=%s\n' "$key" "$value" >>"$tmp"
    mv -f "$tmp" "$file"
}

# A device setting (battery, reboot_delay_ms) in SIM_VALUE, or the default
# given as third argument.
sim_setting() {
    SIM_VALUE=""
    [[ -f "$VQ_SIM_DIR/devices/$1/$2" ]] && read -r SIM_VALUE 2>/dev/null <"$VQ_SIM_DIR/devices/$1/$2"
    [[ -n "$SIM_VALUE" ]] || SIM_VALUE="$3"
}

# An Android property of a device in its current mode, in SIM_VALUE; fails
# when the device has none. The device's props.<mode> file comes first, then
# its props file (every mode), then what the mode gives by default.
sim_prop_get() {
    local serial="$1" name="$2" dir="$VQ_SIM_DIR/devices/$1" entry
    sim_mode "$serial"
    sim_kv_get "$dir/props.$SIM_MODE" "$name" && return 0
    sim_kv_get "$dir/props" "$name" && return 0
    for entry in ${SIM_MODE_PROPS[$SIM_MODE]:-}; do
        if [[ "${entry%%=*}" == "$name" ]]; then
            SIM_VALUE="${entry#*=}"
            return 0
        fi
    done
    SIM_VALUE=""
    return 1
}

# Every Android property of a device in its current mode, name=value lines
# sorted by name, with the same precedence as sim_prop_get.
sim_props_all() {
    local serial="$1" dir="$VQ_SIM_DIR/devices/$1" entry line file
    local -A merged=()
    sim_mode "$serial"
    for entry in ${SIM_MODE_PROPS[$SIM_MODE]:-}; do
        merged["${entry%%=*}"]="${entry#*=}"
    done
    for file in "$dir/props" "$dir/props.$SIM_MODE"; do
        [[ -f "$file" ]] || continue
        while IFS= read -r line || [[ -n "$line" ]]; do
            [[ "$line" == *=* ]] && merged["${line%%=*}"]="${line#*=}"
        done <"$file"
    done
    for entry in "${!merged[@]}"; do
        printf '%s=%s\n' "$entry" "${merged[$entry]}"
    done | sort
}

# The USB node name a device is given (e.g. 1-2, the socket), in SIM_NODE.
sim_node_name() {
    sim_kv_get "$VQ_SIM_DIR/devices/$1/usb" node
    SIM_NODE="$SIM_VALUE"
    [[ -n "$SIM_NODE" ]]
}

# The node a plugged device has now, in SIM_NODE: the given one, or its
# companion port on the other half of a USB 3 socket.
sim_plugged_node() {
    SIM_NODE=""
    [[ -f "$VQ_SIM_DIR/devices/$1/plugged_node" ]] && read -r SIM_NODE 2>/dev/null <"$VQ_SIM_DIR/devices/$1/plugged_node"
    [[ -n "$SIM_NODE" ]]
}

sim_plugged() {
    sim_plugged_node "$1" && [[ -e "$VQ_SIM_DIR/sys/bus/usb/devices/$SIM_NODE" ]]
}

# vid:pid of a device in a mode, in SIM_VALUE.
sim_ids() {
    sim_kv_get "$VQ_SIM_DIR/devices/$1/usb" "$2" || {
        SIM_VALUE="${SIM_DEFAULT_IDS[$2]:-}"
        [[ -n "$SIM_VALUE" ]]
    }
}

sim_in_list() {
    [[ "$2" == *" $1 "* ]]
}

# The plugged devices whose mode is in the given list, in serial order, in
# the array SIM_FOUND.
sim_find_visible() {
    local list="$1" dir serial
    SIM_FOUND=()
    for dir in "$VQ_SIM_DIR"/devices/*/; do
        [[ -d "$dir" ]] || continue
        dir="${dir%/}"
        serial="${dir##*/}"
        sim_mode "$serial"
        sim_in_list "$SIM_MODE" "$list" && sim_plugged "$serial" && SIM_FOUND+=("$serial")
    done
    return 0
}

# The serial a device shows (its USB serial, the one adb and fastboot list
# and address), in SIM_SHOWN: the one given with "add --serial", else its
# name. Two devices may show the same serial.
sim_shown_serial() {
    SIM_SHOWN=""
    [[ -f "$VQ_SIM_DIR/devices/$1/shown_serial" ]] && read -r SIM_SHOWN 2>/dev/null <"$VQ_SIM_DIR/devices/$1/shown_serial"
    [[ -n "$SIM_SHOWN" ]] || SIM_SHOWN="$1"
}

# The device a tool reaches with "-s SERIAL": the first plugged device, in
# name order, in one of the modes of the list that shows that serial, as
# the real tools take the first match. Its name goes to SIM_DEVICE; fails
# when there is none.
sim_find_by_serial() {
    local wanted="$1" list="$2" candidate
    SIM_DEVICE=""
    sim_find_visible "$list"
    for candidate in "${SIM_FOUND[@]}"; do
        sim_shown_serial "$candidate"
        if [[ "$SIM_SHOWN" == "$wanted" ]]; then
            SIM_DEVICE="$candidate"
            return 0
        fi
    done
    return 1
}

sim_write() {
    printf '%s\n' "$2" >"$1"
}

# Replaces a file that the tools read while it may change (a device's state),
# so that a reader sees the old or the new text, never an empty file.
sim_write_atomic() {
    printf '%s\n' "$2" >"$1.tmp.$$" && mv -f "$1.tmp.$$" "$1"
}

# Creates a root hub usb<bus> with its ports unless it exists: a USB 2 hub,
# or with "super" as second argument a SuperSpeed hub. Call with the usb lock
# held.
sim_make_root_hub() {
    local bus="$1" kind="${2:-high}" port
    local hub="$VQ_SIM_DIR/sys/devices/sim/usb$bus"
    [[ -d "$hub" ]] && return 0
    mkdir -p "$hub/$bus-0:1.0"
    sim_write "$hub/idVendor" 1d6b
    sim_write "$hub/bDeviceClass" 09
    if [[ "$kind" == super ]]; then
        sim_write "$hub/idProduct" 0003
        sim_write "$hub/bcdUSB" 0300
        sim_write "$hub/speed" 5000
        sim_write "$hub/product" "Simulated SuperSpeed root hub"
    else
        sim_write "$hub/idProduct" 0002
        sim_write "$hub/bcdUSB" 0200
        sim_write "$hub/speed" 480
        sim_write "$hub/product" "Simulated root hub"
    fi
    sim_write "$hub/busnum" "$bus"
    sim_write "$hub/devnum" 1
    sim_write "$hub/devpath" 0
    sim_write "$hub/maxchild" 15
    sim_write "$hub/manufacturer" "Simulated host controller"
    sim_write "$hub/serial" "sim-hcd.$bus"
    printf 'MAJOR=189\nMINOR=%d\nDEVNAME=bus/usb/%03d/001\nDEVTYPE=usb_device\nDRIVER=usb\nBUSNUM=%03d\nDEVNUM=001\n' \
        $(((bus - 1) * 128)) "$bus" "$bus" >"$hub/uevent"
    sim_write "$hub/$bus-0:1.0/bInterfaceClass" 09
    for ((port = 1; port <= 15; port++)); do
        mkdir -p "$hub/$bus-0:1.0/usb$bus-port$port"
    done
    ln -sfn "../../../devices/sim/usb$bus" "$VQ_SIM_DIR/sys/bus/usb/devices/usb$bus"
    ln -sfn "../../../devices/sim/usb$bus/$bus-0:1.0" "$VQ_SIM_DIR/sys/bus/usb/devices/$bus-0:1.0"
    sim_write "$VQ_SIM_DIR/devnum_$bus" 2
}

sim_is_superspeed_hub() {
    local speed=""
    [[ -f "$VQ_SIM_DIR/sys/devices/sim/usb$1/speed" ]] && read -r speed 2>/dev/null <"$VQ_SIM_DIR/sys/devices/sim/usb$1/speed"
    [[ "$speed" == 5000 || "$speed" == 10000 ]]
}

# The companion of root-hub port B-P on the other half of its USB 3 socket,
# as the port's peer link names it, in SIM_PEER (empty when it has none).
sim_peer_port() {
    local bus="${1%%-*}" port="${1#*-}" target name
    SIM_PEER=""
    target=$(readlink "$VQ_SIM_DIR/sys/devices/sim/usb$bus/$bus-0:1.0/usb$bus-port$port/peer" 2>/dev/null) ||
        return 0
    name="${target##*/}"
    [[ "$name" =~ ^usb([0-9]+)-port([0-9]+)$ ]] && SIM_PEER="${BASH_REMATCH[1]}-${BASH_REMATCH[2]}"
    return 0
}

# Makes root hub usb<ss> the SuperSpeed half of USB 2 root hub usb<hs> (both
# halves of one controller): port P of each is linked to port P of the
# other as its peer, as the kernel links the two halves of a USB 3 socket.
# Call with the usb lock held.
sim_make_superspeed_pair() {
    local ss="$1" hs="$2" port
    sim_make_root_hub "$hs"
    sim_make_root_hub "$ss" super
    for ((port = 1; port <= 15; port++)); do
        ln -sfn "../../../usb$ss/$ss-0:1.0/usb$ss-port$port" \
            "$VQ_SIM_DIR/sys/devices/sim/usb$hs/$hs-0:1.0/usb$hs-port$port/peer"
        ln -sfn "../../../usb$hs/$hs-0:1.0/usb$hs-port$port" \
            "$VQ_SIM_DIR/sys/devices/sim/usb$ss/$ss-0:1.0/usb$ss-port$port/peer"
    done
}

# Creates the node of a device with the ids of its current mode. The device
# number grows with every plug, as the kernel numbers re-enumerations. The
# node goes where the device's speed in that mode puts it: a SuperSpeed
# device on the SuperSpeed half of its socket, a slower one on the USB 2
# half; without a companion port it stays on the port it was given (a
# SuperSpeed device then runs at high speed). Call with the device's lock
# held.
sim_node_create() {
    local serial="$1" mode node bus port vid pid devnum speed protocol iface manufacturer product bcd peer
    local usb="$VQ_SIM_DIR/devices/$serial/usb"
    sim_mode "$serial"
    mode="$SIM_MODE"
    sim_node_name "$serial" || return 1
    node="$SIM_NODE"
    sim_ids "$serial" "$mode" || return 1
    vid="${SIM_VALUE%%:*}"
    pid="${SIM_VALUE#*:}"
    sim_kv_get "$usb" "speed@$mode" || sim_kv_get "$usb" speed || SIM_VALUE=480
    speed="$SIM_VALUE"
    bus="${node%%-*}"
    # The hubs and their device numbers are shared with every other device.
    sim_lock_shared usb
    sim_make_root_hub "$bus"
    sim_peer_port "$node"
    peer="$SIM_PEER"
    bcd=0200
    if [[ "$speed" == 5000 || "$speed" == 10000 ]]; then
        bcd=0300
        if ! sim_is_superspeed_hub "$bus"; then
            if [[ -n "$peer" ]]; then
                node="$peer"
            else
                speed=480
                bcd=0210
            fi
        fi
    elif sim_is_superspeed_hub "$bus"; then
        [[ -n "$peer" ]] || {
            sim_unlock_shared
            echo "${SIM_TOOL:-vqsim}: $node is a SuperSpeed port without a USB 2 companion" >&2
            return 1
        }
        node="$peer"
        [[ "$speed" == 5000 || "$speed" == 10000 ]] || bcd=0200
    fi
    bus="${node%%-*}"
    port="${node#*-}"
    read -r devnum <"$VQ_SIM_DIR/devnum_$bus"
    sim_write "$VQ_SIM_DIR/devnum_$bus" $(((devnum - 1) % 127 + 2))
    sim_unlock_shared
    sim_kv_get "$usb" manufacturer || SIM_VALUE=Simulated
    manufacturer="$SIM_VALUE"
    sim_kv_get "$usb" product || SIM_VALUE="Simulated phone"
    product="$SIM_VALUE"

    local dev="$VQ_SIM_DIR/sys/devices/sim/usb$bus/$node"
    rm -rf "$dev"
    mkdir -p "$dev/$node:1.0"
    sim_write "$dev/idVendor" "$vid"
    sim_write "$dev/idProduct" "$pid"
    sim_write "$dev/bDeviceClass" 00
    sim_write "$dev/bcdUSB" "$bcd"
    sim_write "$dev/speed" "$speed"
    sim_write "$dev/busnum" "$bus"
    sim_write "$dev/devnum" "$devnum"
    sim_write "$dev/devpath" "$port"
    sim_write "$dev/maxchild" 0
    sim_shown_serial "$serial"
    sim_write "$dev/serial" "$SIM_SHOWN"
    sim_write "$dev/manufacturer" "$manufacturer"
    sim_write "$dev/product" "$product"
    printf 'MAJOR=189\nMINOR=%d\nDEVNAME=bus/usb/%03d/%03d\nDEVTYPE=usb_device\nDRIVER=usb\nPRODUCT=%x/%x/100\nTYPE=0/0/0\nBUSNUM=%03d\nDEVNUM=%03d\n' \
        $(((bus - 1) * 128 + devnum - 1)) "$bus" "$devnum" "$((16#$vid))" "$((16#$pid))" "$bus" "$devnum" >"$dev/uevent"
    # One vendor-specific interface, with the protocol of the tool that serves
    # the mode; in dfu mode the interface of a device in DFU mode.
    iface="$dev/$node:1.0"
    protocol=00
    sim_in_list "$mode" "$SIM_ADB_MODES" && protocol=01
    sim_in_list "$mode" "$SIM_FASTBOOT_MODES" && protocol=03
    if [[ "$mode" == dfu ]]; then
        sim_write "$iface/bInterfaceClass" fe
        sim_write "$iface/bInterfaceSubClass" 01
        sim_write "$iface/bInterfaceProtocol" 02
    else
        sim_write "$iface/bInterfaceClass" ff
        sim_write "$iface/bInterfaceSubClass" 42
        sim_write "$iface/bInterfaceProtocol" "$protocol"
    fi
    # The device is plugged once its link appears: say where before that.
    sim_write_atomic "$VQ_SIM_DIR/devices/$serial/plugged_node" "$node"
    ln -sfn "../../../devices/sim/usb$bus/$node/$node:1.0" "$VQ_SIM_DIR/sys/bus/usb/devices/$node:1.0"
    ln -sfn "../../../devices/sim/usb$bus/$node" "$VQ_SIM_DIR/sys/bus/usb/devices/$node"
}

# Removes the node of a device. Call with the device's lock held.
sim_node_remove() {
    local node bus
    sim_plugged_node "$1" || return 0
    node="$SIM_NODE"
    bus="${node%%-*}"
    rm -f "$VQ_SIM_DIR/sys/bus/usb/devices/$node" "$VQ_SIM_DIR/sys/bus/usb/devices/$node:1.0"
    rm -f "$VQ_SIM_DIR/devices/$1/plugged_node"
    rm -rf "$VQ_SIM_DIR/sys/devices/sim/usb$bus/$node"
}

# Forgets a pending reboot and stops its job. A device still lingering on
# the bus goes back to the mode it rebooted from. Call with the lock held.
sim_cancel_reboot() {
    local pending="$VQ_SIM_DIR/devices/$1/pending_reboot" token target pid from
    [[ -f "$pending" ]] || return 0
    read -r token target pid from <"$pending"
    rm -f "$pending"
    # The job runs in a session of its own: end it together with its sleep.
    [[ "${pid:-}" =~ ^[0-9]+$ ]] && kill -TERM -- "-$pid" 2>/dev/null
    sim_mode "$1"
    if [[ -n "${from:-}" && ("$SIM_MODE" == offline || "$SIM_MODE" == "$SIM_REBOOTING_MODE") ]]; then
        sim_write_atomic "$VQ_SIM_DIR/devices/$1/state" "$from"
    fi
    return 0
}

# Starts a reboot into the target mode, while the tool that asked returns
# immediately like the real ones. The device lingers on the bus for its
# linger time (adb lists it offline), then leaves the bus, and comes back in
# the target mode after its reboot delay.
sim_start_reboot() {
    local serial="$1" target="$2" token delay linger pid from
    sim_lock "$serial"
    sim_cancel_reboot "$serial"
    sim_mode "$serial"
    from="$SIM_MODE"
    sim_setting "$serial" reboot_delay_ms 100
    delay="$SIM_VALUE"
    # Held: the job comes back once the test gives a delay again.
    [[ "$delay" == hold ]] && delay=0
    [[ "$delay" =~ ^[0-9]+$ ]] || delay=100
    ((delay > SIM_MAX_DELAY_MS)) && delay=$SIM_MAX_DELAY_MS
    sim_setting "$serial" reboot_linger_ms 0
    linger="$SIM_VALUE"
    [[ "$linger" =~ ^[0-9]+$ ]] || linger=0
    ((linger > SIM_MAX_DELAY_MS)) && linger=$SIM_MAX_DELAY_MS
    if ((linger > 0)); then
        if sim_in_list "$from" "$SIM_ADB_MODES"; then
            sim_write_atomic "$VQ_SIM_DIR/devices/$serial/state" offline
        else
            sim_write_atomic "$VQ_SIM_DIR/devices/$serial/state" "$SIM_REBOOTING_MODE"
        fi
    else
        sim_node_remove "$serial"
    fi
    token="$$.$RANDOM"
    echo "$token $target - $from" >"$VQ_SIM_DIR/devices/$serial/pending_reboot"
    # The job must not inherit the locks (fd 8, 9) nor the caller's output pipes.
    setsid "$SIM_BIN/vqsim" finish-reboot "$serial" "$token" "$delay" "$linger" </dev/null >/dev/null 2>&1 8>&- 9>&- &
    pid=$!
    echo "$token $target $pid $from" >"$VQ_SIM_DIR/devices/$serial/pending_reboot"
    sim_unlock
}

# Sleeps for a number of milliseconds.
sim_sleep_ms() {
    local fraction
    printf -v fraction '%03d' $(($1 % 1000))
    sleep "$(($1 / 1000)).$fraction"
}

# Waits while a test holds something back by writing "hold" into the file
# (vqsim tool-delay ... hold, vqsim set ... reboot_delay_ms hold): until the
# file says something else or is gone (the device or the simulation
# removed), SIM_MAX_DELAY_MS at the most. The bound is time passed, read
# from the clock: on a busy machine each short sleep takes far longer than
# asked.
sim_wait_while_held() {
    local value start=${EPOCHREALTIME//[!0-9]/}
    while (((${EPOCHREALTIME//[!0-9]/} - start) / 1000 < SIM_MAX_DELAY_MS)); do
        value=""
        [[ -f "$1" ]] && read -r value 2>/dev/null <"$1"
        [[ "$value" == hold ]] || return 0
        sleep 0.02
    done
    return 0
}

# Waits as long as a test asked the tool's command to take (vqsim
# tool-delay), as a tool slowed down by a loaded machine would, or while
# the test holds the command's answer back.
sim_tool_delay() {
    local file="$VQ_SIM_DIR/tool_delay/$1.$2" ms=""
    [[ -f "$file" ]] && read -r ms 2>/dev/null <"$file"
    if [[ "$ms" == hold ]]; then
        sim_wait_while_held "$file"
        return 0
    fi
    [[ "$ms" =~ ^[0-9]+$ ]] || return 0
    ((ms > SIM_MAX_DELAY_MS)) && ms=$SIM_MAX_DELAY_MS
    sim_sleep_ms "$ms"
}

# How long the tools wait for a device, in milliseconds, in SIM_VALUE.
sim_wait_limit_ms() {
    SIM_VALUE=""
    [[ -f "$VQ_SIM_DIR/wait_ms" ]] && read -r SIM_VALUE 2>/dev/null <"$VQ_SIM_DIR/wait_ms"
    [[ "$SIM_VALUE" =~ ^[0-9]+$ ]] || SIM_VALUE=30000
    ((SIM_VALUE > SIM_MAX_DELAY_MS)) && SIM_VALUE=$SIM_MAX_DELAY_MS
    return 0
}
