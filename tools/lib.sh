# Shared by the scripts of tools/, bench/ and tests/: source it, do not run it.

# Ends the script with a message on stderr.
fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# A 127.0.0.1 port nothing listens on right now.
freeport() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# A self-signed server certificate for an IP address (127.0.0.1 by default) in DIR/cert.pem,
# its key in DIR/key.pem; the certificate is its own CA. RSA: Wine's crypt32 refuses ECDSA
# signatures whose r or s is short, so every certificate a Windows build may see is RSA.
make_cert() {
    local dir=$1 ip=${2:-127.0.0.1}
    mkdir -p "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$ip" -addext "subjectAltName=IP:$ip" \
        -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null || fail "openssl could not make a certificate"
}
