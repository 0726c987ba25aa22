# Shared by the scripts of tools/, bench/ and tests/: source it, do not run it.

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

# A self-signed server certificate for an IP address (127.0.0.1 by default) in DIR/cert.pem,
# its key in DIR/key.pem; the certificate is its own CA. RSA: Wine's crypt32 refuses ECDSA
# signatures whose r or s is short, so every certificate a Windows build may see is RSA.
make_cert() {
    local dir=$1 ip=${2:-127.0.0.1}
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$ip" -addext "subjectAltName=IP:$ip" \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null || fail "openssl could not make a certificate"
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

# Writes DIR/nginx.conf: one nginx process in the foreground (run it with -p DIR/ -c
# DIR/nginx.conf) serving ROOT as plain HTTP on the addresses of PLAIN and over TLS on
# those of TLS (host:port each, space-separated, either may be empty), with DIR/cert.pem
# and DIR/key.pem (make_cert). LOGGING is the http block's access-log lines (default off),
# CONNECTIONS the worker's limit (default 4096).
nginx_conf() {
    local dir=$1 root=$2 plain=$3 tls=$4 logging=${5:-access_log off;} connections=${6:-4096} a
    {
        echo "daemon off; master_process off; user root; worker_processes 1;"
        echo "pid $dir/pid; error_log $dir/error.log warn;"
        echo "events { worker_connections $connections; }"
        echo "http { $logging keepalive_requests 1000000; sendfile on;"
        if [ -n "$plain" ]; then
            printf '  server {'
            for a in $plain; do printf ' listen %s;' "$a"; done
            echo " root $root; }"
        fi
        if [ -n "$tls" ]; then
            printf '  server {'
            for a in $tls; do printf ' listen %s ssl;' "$a"; done
            echo " root $root;"
            echo "    ssl_certificate $dir/cert.pem; ssl_certificate_key $dir/key.pem; }"
        fi
        echo "}"
    } >"$dir/nginx.conf"
}
