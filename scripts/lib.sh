# Shared by scripts/test and scripts/demo; sourced, not run.

# The repository's root, whatever the caller's working directory.
VELNA_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Debian's Python, which has the packages the tests use (python3-gi,
# python3-xlib, python3-pytest), even when another python3 comes first on PATH.
VELNA_PYTHON=/usr/bin/python3

# Makes a throwaway server certificate for 127.0.0.1 in DIR (cert.pem and
# key.pem), unless one is already there.
velna_make_cert() {
  local dir=$1
  if [[ -s "$dir/cert.pem" && -s "$dir/key.pem" ]]; then
    return 0
  fi
  mkdir -p "$dir"
  openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/CN=127.0.0.1" \
    -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
    -keyout "$dir/key.pem" -out "$dir/cert.pem" 2>/dev/null
  chmod 600 "$dir/key.pem"
  echo "certificate: $dir/cert.pem"
}
