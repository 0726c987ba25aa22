#!/bin/sh
# Runs a test binary in the D-Bus session a mode asks for, private to this run:
#   keyring     a session bus with gnome-keyring's Secret Service, login keyring unlocked
#   no-bus      no session bus at all
#   no-service  a session bus that neither runs nor can start a Secret Service
#   stalled     a session bus whose Secret Service never answers ($STALLED_SECRET_SERVICE)
# usage: run_with_secret_service.sh MODE BINARY [ARGS...]
set -eu
mode=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/home" "$scratch/run"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/run" SAVEDLOGINS_TEST_SESSION="$mode"
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME GNOME_KEYRING_CONTROL

case "$mode" in
keyring)
    # --unlock creates the login keyring with this password on first use and returns once
    # the daemon serves the session bus.
    dbus-run-session -- sh -c 'printf %s testpw | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec "$@"' \
        sh "$@"
    ;;
no-bus)
    DBUS_SESSION_BUS_ADDRESS="unix:path=$scratch/run/no-such-bus" "$@"
    ;;
no-service)
    dbus-run-session --config-file="$here/no-secrets-bus.conf" -- "$@"
    ;;
stalled)
    # The test starts once the service owns its name; the session's end stops the service.
    dbus-run-session --config-file="$here/no-secrets-bus.conf" -- sh -c '
        mkfifo "$0/ready"
        "$STALLED_SECRET_SERVICE" >"$0/ready" &
        read line <"$0/ready"
        [ "$line" = ready ] || exit 1
        "$@"; status=$?
        kill $! 2>/dev/null
        exit $status' "$scratch" "$@"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
