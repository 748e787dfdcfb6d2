#!/usr/bin/env bash
# The signing step with a throw-away certificate and timestamp authority made here: the
# exe it signs verifies against them (and an unsigned copy does not), the step changes
# nothing without a certificate, and the signed exe still runs under Wine.
# Usage: sign_and_verify.sh <pelira-console.exe> <sign_windows.sh>
set -euo pipefail

exe="$1"
sign="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

# A code-signing certificate and a timestamp authority, each its own root.
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Pelira Test Signer" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=codeSigning" \
  -keyout signer.key -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -out signer.p12 \
  -passout pass:throw-away 2>/dev/null
openssl req -x509 -newkey rsa:2048 -sha256 -days 2 -nodes -subj "/CN=Pelira Test TSA" \
  -addext "keyUsage=critical,digitalSignature" -addext "extendedKeyUsage=critical,timeStamping" \
  -keyout tsa.key -out tsa.pem 2>/dev/null

verify() {
  osslsigncode verify -CAfile signer.pem -TSA-CAfile tsa.pem -in "$1" >verify.log 2>&1
}

cp "$exe" unsigned.exe
cp "$exe" signed.exe
if verify unsigned.exe; then
  echo "FAIL: an unsigned exe verified" >&2
  exit 1
fi

# Without a certificate the step leaves the file as it is.
env -u PELIRA_SIGN_PKCS12 bash "$sign" unsigned.exe
cmp -s "$exe" unsigned.exe || { echo "FAIL: the step changed a file without a certificate" >&2; exit 1; }

# The password reaches osslsigncode through a pipe: a wrong one fails the step.
if PELIRA_SIGN_PKCS12=signer.p12 PELIRA_SIGN_PASSWORD=wrong PELIRA_SIGN_TSA_CERT=tsa.pem \
   PELIRA_SIGN_TSA_KEY=tsa.key bash "$sign" signed.exe 2>/dev/null; then
  echo "FAIL: signed with a wrong password" >&2
  exit 1
fi
cmp -s "$exe" signed.exe || { echo "FAIL: a failed signing changed the file" >&2; exit 1; }

PELIRA_SIGN_PKCS12=signer.p12 PELIRA_SIGN_PASSWORD=throw-away PELIRA_SIGN_TSA_CERT=tsa.pem \
  PELIRA_SIGN_TSA_KEY=tsa.key bash "$sign" signed.exe
if ! verify signed.exe; then
  cat verify.log >&2
  echo "FAIL: the signed exe did not verify" >&2
  exit 1
fi
grep -q "Pelira Test Signer" verify.log || { cat verify.log >&2; echo "FAIL: signer not named" >&2; exit 1; }
grep -q "Timestamp Server Signature verification: ok" verify.log || { cat verify.log >&2; echo "FAIL: no timestamp" >&2; exit 1; }

# Still a working program.
report="$(wine signed.exe --version 2>/dev/null | tr -d '\r')"
case "$report" in
  *"OS/Arch:"*"windows/amd64"*) ;;
  *) echo "FAIL: the signed exe under Wine printed: $report" >&2; exit 1 ;;
esac
echo "signed, verified and run"
