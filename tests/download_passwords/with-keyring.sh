#!/bin/sh
# Runs a command inside the session bus of dbus-run-session, with a keyring
# daemon serving secrets on it, a temporary home and no desktop named:
#   dbus-run-session -- with-keyring.sh COMMAND [ARGUMENT...]
# The daemon is unlocked with a throwaway password (an empty one would leave
# it without a collection) and stopped when the command ends. Where it cannot
# start, the command runs with VQ_KEYRING_UNAVAILABLE saying why.
set -u

home=$(mktemp -d) || exit 1
daemon=
cleanup() {
    if [ -n "$daemon" ]; then
        kill "$daemon" 2>/dev/null
        wait "$daemon" 2>/dev/null
    fi
    rm -rf "$home"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

export HOME="$home"
export XDG_DATA_HOME="$home/.local/share"
export XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
unset XDG_CURRENT_DESKTOP

owned() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}

if command -v gnome-keyring-daemon >/dev/null 2>&1; then
    printf 'throwaway keyring password' | gnome-keyring-daemon --foreground --unlock --components=secrets \
        >"$home/daemon.log" 2>&1 &
    daemon=$!
    tries=0
    while ! owned && [ "$tries" -lt 100 ] && kill -0 "$daemon" 2>/dev/null; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if owned; then
        export VQ_KEYRING_SESSION=1
    else
        export VQ_KEYRING_UNAVAILABLE="gnome-keyring-daemon did not serve secrets: $(tr '\n' ' ' <"$home/daemon.log")"
    fi
else
    export VQ_KEYRING_UNAVAILABLE="gnome-keyring-daemon is not installed"
fi

"$@"
