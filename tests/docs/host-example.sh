#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs the manual's example host as its page says: one mail with STARTTLS and
# AUTH LOGIN to aiosmtpd, then a send to a port where nothing listens, whose
# reason the reference logger must have written.
#   host-example.sh HOST WORK_DIR
set -euo pipefail
host=$1 work=$2
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/../../scripts/lib/smtp-server.sh"

rm -rf "$work"
mkdir -p "$work"
trap zq_server_stop EXIT
export ZQ_LOG_FILE=$work/library.log

# A throwaway CA and a server certificate for 127.0.0.1; only that CA is trusted.
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj "/CN=ZQEmail manual CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=localhost" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf '%s\n' "basicConstraints=CA:FALSE" "extendedKeyUsage=serverAuth" \
  "subjectAltName=IP:127.0.0.1" >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 1 -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null
mkdir "$work/no-certs"
export SSL_CERT_FILE=$work/ca.pem SSL_CERT_DIR=$work/no-certs

zq_server_start "$work/mail" --mode starttls --cert "$work/server.pem" --key "$work/server.key" \
  --login backup --password secret --mechanisms LOGIN
output=$(HOST_PASSWORD=secret "$host" 127.0.0.1 "$ZQ_SERVER_PORT" admin@example.test backup)
[[ $output == "0x00000000 ZQ_OK: "* ]] || fail "the example host printed: $output"
message=$(cat "$work"/mail/message-*.txt)
field() { sed -n "s/^$1 //p" <<<"$message" | /usr/bin/python3 -c 'import sys; print(bytes.fromhex(sys.stdin.read().strip()).decode())'; }
[[ $(field mail_from) == backup@example.test ]] || fail "sent from $(field mail_from)"
[[ $(field tls) == 1 && $(field mechanism) == LOGIN ]] || fail "not sent over STARTTLS with AUTH LOGIN"
zq_server_stop

# A closed port: the send fails and the log names the reason.
port=$ZQ_SERVER_PORT
if output=$("$host" 127.0.0.1 "$port" admin@example.test); then
  fail "a send to a closed port succeeded"
fi
[[ $output == "0x1E93E28C ZQ_E_SEND_FAILED: "* ]] || fail "the example host printed: $output"
grep -q "CEMail SendEMail Error: .*optVal = 10061" "$ZQ_LOG_FILE" ||
  fail "no reason in the log: $(cat "$ZQ_LOG_FILE")"
# The failure record says the same: a refused connection (cause 3) at the
# connection (step 2), naming host and port.
grep -q "^cause 3 at step 2: no connection: the server refused the connection at 127.0.0.1 port $port\$" <<<"$output" ||
  fail "the example host printed no failure record: $output"
echo "the manual's example host sends, and a failure's reason is in the log"
