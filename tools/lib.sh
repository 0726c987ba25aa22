# Shared by the scripts of tools/, bench/ and tests/: source it, do not run it.

lib_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Ends the script with a message on stderr. A script that has more to say (its logs)
# defines its own fail after sourcing this.
fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# A Linux path as Wine's Z: drive shows it.
winpath() { echo "Z:${1//\//\\}"; }

# A 127.0.0.1 port nothing listens on right now.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# The Linux build tree the scripts take their Linux programs from (the certificate tool,
# the demo service): BLIMMERTON_LINUX_BUILD, by default build-demo-service in the clone.
linux_build=$(realpath -m "${BLIMMERTON_LINUX_BUILD:-$lib_root/build-demo-service}")

# Builds TARGET in the Linux build tree BUILD, configuring the tree first when it is not
# one yet: without the window and the tests, which the scripts' Linux programs do not need.
linux_program() {
    local build=$1 target=$2
    if [ ! -f "$build/build.ninja" ]; then
        cmake -S "$lib_root" -B "$build" -G Ninja -DBLIMMERTON_BUILD_GUI=OFF -DBLIMMERTON_BUILD_TESTS=OFF >/dev/null ||
            fail "cannot configure a Linux build in $build"
    fi
    ninja -C "$build" "$target" >/dev/null || fail "cannot build $target in $build"
}

# A new certificate authority in DIR/ca.pem and a server certificate it signed for NAMES
# (subject-alternative names, default DNS:localhost,IP:127.0.0.1) in DIR/server.pem, its
# key in DIR/server.key; the CA is called CA_NAME. Made by blimmerton-test-ca of the Linux
# build BUILD (built there when missing), RSA: Wine's crypt32 refuses some ECDSA
# signatures, so every certificate a Windows build may see is RSA.
make_cert() {  # BUILD DIR [NAMES] [CA_NAME]
    local build=$1 dir=$2 names=${3:-DNS:localhost,IP:127.0.0.1} ca=${4:-Blimmerton Test CA}
    linux_program "$build" blimmerton-test-ca
    "$build/tools/test-ca/blimmerton-test-ca" "$dir" --names "$names" --ca-name "$ca" ||
        fail "blimmerton-test-ca could not make a certificate"
}

# Starts Xvfb on a display it picks (SIZE defaults to 1024x768), its display number and log
# in DIR; exports DISPLAY and sets xvfb_pid for the caller's cleanup. Xvfb writes the
# display number once it accepts clients.
start_xvfb() {
    local dir=$1 size=${2:-1024x768}
    Xvfb -displayfd 9 -screen 0 "${size}x24" -nolisten tcp 9>"$dir/display" 2>"$dir/xvfb.log" &
    xvfb_pid=$!
    for _ in $(seq 100); do [ -s "$dir/display" ] && break; sleep 0.1; done
    [ -s "$dir/display" ] || { cat "$dir/xvfb.log" >&2; fail "Xvfb did not start"; }
    export DISPLAY=":$(head -n1 "$dir/display")"
}

# Screenshots of the virtual display (start_xvfb). A capture can fail while a window maps or
# unmaps (X_GetImage, BadMatch, seen under Wine): a few tries before giving up.
shoot() {  # FILE
    local attempt
    for attempt in 1 2 3 4 5; do
        xwd -root -silent 2>/dev/null | convert xwd:- "$1" 2>/dev/null && return 0
        sleep 0.2
    done
    fail "cannot take a screenshot"
}
visible() { xdotool search --onlyvisible --name "$1" >/dev/null 2>&1; }

# The window WID alone, cut out of SCREENSHOT into TARGET, and the background picture's own
# transparency put back, so that the rounded corners and the shadow show whatever page the
# picture is put on.
cut_window() {  # WID SCREENSHOT TARGET
    local X Y WIDTH HEIGHT WINDOW SCREEN
    eval "$(xdotool getwindowgeometry --shell "$1")"
    convert "$2" -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage \
        "$lib_root/resources/Background.png" -compose CopyOpacity -composite "$3"
}

# A screenshot every half second into DIR/patching-NNN.png while the launcher's window
# shows, at most COUNT of them; their names in the array `frames`.
shoot_while_patching() {  # DIR COUNT
    local i
    frames=()
    for i in $(seq -w 0 $(($2 - 1))); do
        visible '^Blimmerton Launcher$' || break
        shoot "$1/patching-$i.png"
        frames+=("$1/patching-$i.png")
        sleep 0.5
    done
}

# Writes DIR/nginx.conf from tools/nginx.conf.in, the configuration the C++ tests' nginx
# uses too: one nginx process in the foreground (start_nginx) serving ROOT as plain HTTP on
# the addresses of PLAIN and over TLS on those of TLS (host:port each, space-separated,
# either may be empty), with DIR/server.pem and DIR/server.key (make_cert). LOGGING is the
# http block's access-log lines (default off), CONNECTIONS the worker's limit (default
# 4096), SERVER more lines for the server block (locations).
nginx_conf() {  # DIR ROOT PLAIN TLS [LOGGING] [CONNECTIONS] [SERVER]
    local dir=$1 root=$2 plain=$3 tls=$4 logging=${5:-access_log off;} connections=${6:-4096} server=${7:-}
    local listen="" certificate="" a conf
    for a in $plain; do listen+="listen $a; "; done
    for a in $tls; do listen+="listen $a ssl; "; done
    [ -z "$tls" ] || certificate="ssl_certificate $dir/server.pem; ssl_certificate_key $dir/server.key;"
    conf=$(<"$lib_root/tools/nginx.conf.in")
    # Quoted replacements: a & in them (bash 5.2) would stand for the placeholder.
    conf=${conf//@DIR@/"$dir"}
    conf=${conf//@CONNECTIONS@/"$connections"}
    conf=${conf//@LOGGING@/"$logging"}
    conf=${conf//@LISTEN@/"$listen"}
    conf=${conf//@TLS@/"$certificate"}
    conf=${conf//@ROOT@/"$root"}
    conf=${conf//@SERVER@/"$server"}
    mkdir -p "$dir"
    printf '%s\n' "$conf" >"$dir/nginx.conf"
}

# Starts the nginx of DIR/nginx.conf (nginx_conf) in the background; sets nginx_pid.
start_nginx() {  # DIR
    nginx -p "$1/" -e "$1/error.log" -c "$1/nginx.conf" &
    nginx_pid=$!
}

# A delayed link between two hosts, each in a network namespace of its own: the player's
# CLIENT (10.77.0.1 on c0) and the mirror's SERVER (10.77.0.2 on s0), joined through two
# bridges in LINK that only a hub and a filter started by `delay_link` connect. Traffic stays
# in namespaces this script made; `remove_delayed_link` takes them down.
make_delayed_link() {  # CLIENT SERVER LINK
    local c=$1 s=$2 l=$3 dev
    ip netns add "$c"; ip netns add "$s"; ip netns add "$l"
    ip link add c0 netns "$c" type veth peer name c1 netns "$l"
    ip link add s0 netns "$s" type veth peer name s1 netns "$l"
    ip netns exec "$l" ip tuntap add tapA mode tap; ip netns exec "$l" ip tuntap add tapB mode tap
    ip netns exec "$l" ip link add brA type bridge; ip netns exec "$l" ip link add brB type bridge
    ip netns exec "$l" ip link set c1 master brA; ip netns exec "$l" ip link set tapA master brA
    ip netns exec "$l" ip link set s1 master brB; ip netns exec "$l" ip link set tapB master brB
    for dev in lo c1 s1 tapA tapB brA brB; do ip netns exec "$l" ip link set "$dev" up; done
    ip netns exec "$c" ip addr add 10.77.0.1/24 dev c0; ip netns exec "$c" ip link set c0 up
    ip netns exec "$s" ip addr add 10.77.0.2/24 dev s0; ip netns exec "$s" ip link set s0 up
    ip netns exec "$c" ip link set lo up; ip netns exec "$s" ip link set lo up
}

# A new hub and filter in LINK (sockets and logs under DIR), replacing any before: each
# direction waits half of RTT milliseconds and carries RATE bytes a second.
delay_link() {  # LINK DIR RTT RATE
    local l=$1 dir=$2 pid
    for pid in $(ip netns pids "$l" 2>/dev/null); do kill "$pid" 2>/dev/null || true; done
    sleep 0.3
    rm -rf "$dir/vde"
    ip netns exec "$l" vde_switch --daemon --hub --tap tapA --sock "$dir/vde" </dev/null >"$dir/vde.log" 2>&1
    until [ -S "$dir/vde/ctl" ]; do sleep 0.05; done
    ip netns exec "$l" setsid -f sh -c "sleep infinity | wirefilter -v $dir/vde:tap://tapB -d $(($3 / 2)) -b $4" \
        </dev/null >"$dir/wirefilter.log" 2>&1
}

# Ends the processes inside the namespaces NS... (only those, by their ids) and removes them.
remove_delayed_link() {  # NS...
    local ns pid
    for ns in "$@"; do for pid in $(ip netns pids "$ns" 2>/dev/null); do kill "$pid" 2>/dev/null; done; done
    sleep 0.3
    for ns in "$@"; do
        for pid in $(ip netns pids "$ns" 2>/dev/null); do kill -9 "$pid" 2>/dev/null; done
        ip netns del "$ns" 2>/dev/null
    done
    return 0
}
