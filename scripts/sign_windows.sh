#!/usr/bin/env bash
# Signs a Windows program with Authenticode and a timestamp, in place, with osslsigncode.
# Skipped (exit 0) unless a certificate is given:
#   PELIRA_SIGN_PKCS12         PKCS#12 file holding the signing certificate and its key
#   PELIRA_SIGN_PASSWORD       its password (read through a pipe, never on a command line)
#   PELIRA_SIGN_TIMESTAMP_URL  RFC 3161 timestamp server (default http://timestamp.digicert.com)
#   PELIRA_SIGN_TSA_CERT, PELIRA_SIGN_TSA_KEY
#                              a timestamp authority of one's own in place of the server
#                              (the test's throw-away one: no network needed)
# The certificate and password live outside the repository.
set -euo pipefail

program="${1:?usage: sign_windows.sh <program.exe>}"
if [ -z "${PELIRA_SIGN_PKCS12:-}" ]; then
  echo "sign_windows.sh: PELIRA_SIGN_PKCS12 not set, $(basename "$program") left unsigned" >&2
  exit 0
fi

timestamp=()
if [ -n "${PELIRA_SIGN_TSA_CERT:-}" ] || [ -n "${PELIRA_SIGN_TSA_KEY:-}" ]; then
  timestamp=(-TSA-certs "${PELIRA_SIGN_TSA_CERT:?PELIRA_SIGN_TSA_CERT is needed with PELIRA_SIGN_TSA_KEY}"
             -TSA-key "${PELIRA_SIGN_TSA_KEY:?PELIRA_SIGN_TSA_KEY is needed with PELIRA_SIGN_TSA_CERT}")
else
  timestamp=(-ts "${PELIRA_SIGN_TIMESTAMP_URL:-http://timestamp.digicert.com}")
fi

# osslsigncode writes a new file only; it replaces the program once signing succeeded.
scratch="$(mktemp -d "$(dirname "$program")/.signing.XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
signed="$scratch/$(basename "$program")"
osslsigncode sign -pkcs12 "$PELIRA_SIGN_PKCS12" \
  -readpass <(printf '%s' "${PELIRA_SIGN_PASSWORD:-}") \
  -h sha256 -n "Pelira Console" "${timestamp[@]}" \
  -in "$program" -out "$signed" >/dev/null
mv -f "$signed" "$program"
echo "sign_windows.sh: signed $(basename "$program")" >&2
