#!/usr/bin/env bash
# Sets the machine up, builds the launcher against the local demo service, prepares a
# demo installation, starts the service and runs the launcher on it. The service
# stops when the launcher exits.
#
#   bash tools/run-demo.sh [--dead-mirror] [--cutting-mirror] [--offer-update] [--throttle KIB_PER_S]
#   bash tools/run-demo.sh --screenshot
#
# The flags go to the demo service. --screenshot runs the launcher on a virtual
# display instead, through the Xvfb smoke test, which signs in as the demo player;
# its frames land in build/demo-screenshots and the one with the progress bar half
# way becomes docs/launcher.png, the README's picture. The launcher is the demo variant
# of the main build tree (build/app/demo/, configured when missing): every endpoint at
# the service, trusting its certificate authority. BLIMMERTON_DEMO_PORT picks its port
# (default 8443); the port is built into the demo variant, so changing it compiles two
# files again and relinks. BLIMMERTON_JOBS limits the build's parallel jobs (default:
# one per processor).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
. tools/lib.sh

port=${BLIMMERTON_DEMO_PORT:-8443}
demo="$repo/.demo"
state="$demo/service"
install="$demo/install"
build="$repo/build"
programs="$build/app/demo"
shots="$build/demo-screenshots"
base="https://localhost:$port"

screenshot=0
service_flags=()
for arg in "$@"; do
    if [ "$arg" = --screenshot ]; then
        screenshot=1
    else
        service_flags+=("$arg")
    fi
done
# Unless told otherwise, downloads go slowly enough for the progress bar to be seen.
if [[ " ${service_flags[*]} " != *" --throttle "* ]]; then
    service_flags+=(--throttle 768)
fi

echo "== setting up the machine (only what the Linux demo needs)"
if [ "$screenshot" = 1 ]; then
    bash tools/setup.sh build window core demo display
else
    bash tools/setup.sh build window core demo
fi

echo "== building the launcher for the demo service at $base"
cmake -S . -B "$build" -G Ninja -DBLIMMERTON_BUILD_DEMO=ON -DBLIMMERTON_DEMO_PORT="$port" \
    -DBLIMMERTON_DEMO_CA_BUNDLE="$state/tls/ca.pem" >/dev/null
ninja -C "$build" -j"${BLIMMERTON_JOBS:-$(nproc)}" blimmerton-launcher-demo blimmerton-patch-demo \
    blimmerton-demo-service BMREngine
service="$build/tools/demo/blimmerton-demo-service"

echo "== preparing the demo installation in $install"
"$service" --state-dir "$state" --prepare-install "$install" --engine "$build/tools/demo/BMREngine"

pids=()
cleanup() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== starting the demo service"
log="$demo/service.log"
: >"$log"
"$service" --state-dir "$state" --port "$port" "${service_flags[@]}" >>"$log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
    grep -q '^ready ' "$log" && break
    if ! kill -0 "${pids[0]}" 2>/dev/null; then
        cat "$log" >&2
        echo "The demo service did not start. Is port $port taken? Try BLIMMERTON_DEMO_PORT=8444 bash tools/run-demo.sh" >&2
        exit 1
    fi
    sleep 0.1
done
grep -q '^ready ' "$log" || { cat "$log" >&2; echo "The demo service did not get ready." >&2; exit 1; }
# The service's console (requests, two-step codes) follows in this terminal.
tail -n +1 -f --pid="${pids[0]}" "$log" | sed -u 's/^/[demo service] /' &
pids+=($!)
sleep 0.2

cat <<EOF

== the demo service runs at $base

Demo accounts (user name / password):
  player  / blimmer   signs straight in
  twostep / blimmer   asks for a two-step code: it appears here as "[demo service] two-step code ..."
  queued  / blimmer   waits in the login queue for two rounds (about 3 s, then 2 s)
  locked  / anything  always refused, with the service's banner
  busy    / anything  the account host answers 503

Tick "remember me" to save a login; the demo game then shows the login as remembered.
The game window "Blimmerton (demo game)" offers "Quit (0)", "Log in again (19)", "Crash (3)"
and "Crash by signal (SIGABRT)".
Files under $install are patched, downloaded or left alone; run this script again to
reset them.

The headless command, built against the same service, brings the demo installation up
to date without the window; from another terminal while the launcher (and with it the
service) runs:
  $programs/blimmerton-patch --base $install

EOF

if [ "$screenshot" = 1 ]; then
    echo "== taking screenshots on a virtual display"
    SMOKE_DEMO=1 PATCHER_BASE="$install" bash tests/gui/smoke_xvfb.sh \
        "$programs/blimmerton-launcher" "$repo" "$shots"
    mkdir -p docs
    # A palette of 256 colours keeps the picture small enough for the repository.
    convert "$shots/window.png" -dither FloydSteinberg -colors 256 \
        -define png:compression-level=9 docs/launcher.png
    echo "== docs/launcher.png is refreshed; every frame is in $shots"
    exit 0
fi

if [ -z "${DISPLAY:-}" ]; then
    mkdir -p "$demo/xvfb"
    start_xvfb "$demo/xvfb" 1280x800
    pids+=("$xvfb_pid")
    echo "No DISPLAY is set: started a virtual display (Xvfb $DISPLAY). Nothing will appear on"
    echo "your screen; run this script from a desktop session, or with ssh -X, to see the window."
fi

echo "== running the launcher (close its window to stop the demo)"
set +e
PATCHER_BASE="$install" RESOURCES_BASE="$repo" "$programs/blimmerton-launcher"
status=$?
set -e
echo "== the launcher exited with status $status; stopping the demo service"
exit "$status"
