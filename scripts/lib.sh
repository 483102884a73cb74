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

# Makes a throwaway minisign key pair without a password in DIR (key.key and
# key.pub), unless one is already there. For test and demo builds only: the
# release key's secret half never lives in the repository or its build tree.
velna_make_update_key() {
  local dir=$1
  if [[ -s "$dir/key.key" && -s "$dir/key.pub" ]]; then
    return 0
  fi
  mkdir -p "$dir"
  rm -f "$dir/key.key" "$dir/key.pub"
  minisign -G -W -p "$dir/key.pub" -s "$dir/key.key" >/dev/null
  chmod 600 "$dir/key.key"
  echo "update key: $dir/key.pub"
}

# Prints a minisign public-key file in the form VELNA_UPDATE_PUBKEY takes:
# the file's two lines in base64 on one line. minisign leaves out the key
# id's leading zeros in the comment; the build wants all 16 digits, so the
# comment is written again from the id with them.
velna_update_pubkey() {
  local pub=$1 id line
  id=$(sed -n '1s/^untrusted comment: minisign public key \([0-9A-F]\{1,16\}\)$/\1/p' "$pub")
  line=$(sed -n 2p "$pub")
  if [[ -z "$id" || -z "$line" ]]; then
    echo "$pub is not a minisign public key file" >&2
    return 1
  fi
  id=$(printf '%16s' "$id" | tr ' ' 0)
  printf 'untrusted comment: minisign public key %s\n%s\n' "$id" "$line" | base64 -w0
}
