# SPDX-License-Identifier: MIT
# Starts and stops Debian's aiosmtpd (tests/support/aiosmtpd_server.py, run by
# /usr/bin/python3, where python3-aiosmtpd lives) on 127.0.0.1 for a script.
# Source it, then:
#   zq_server_start OUTDIR [server options...]   sets ZQ_SERVER_PORT, ZQ_SERVER_PID
#   zq_server_stop
# The server writes each message it accepts to OUTDIR/message-NNNN.txt.

zq_server_script="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/tests/support/aiosmtpd_server.py"

zq_server_start() {
  local out=$1
  shift
  mkdir -p "$out"
  /usr/bin/python3 "$zq_server_script" --out "$out" "$@" \
    >"$out/server.port" 2>"$out/server.log" </dev/null &
  ZQ_SERVER_PID=$!
  ZQ_SERVER_PORT=
  local tries
  for tries in $(seq 100); do
    ZQ_SERVER_PORT=$(awk '/^PORT /{print $2}' "$out/server.port" 2>/dev/null)
    [[ -n $ZQ_SERVER_PORT ]] && return 0
    kill -0 "$ZQ_SERVER_PID" 2>/dev/null || break
    sleep 0.1
  done
  echo "the SMTP server did not start:" >&2
  cat "$out/server.log" >&2
  zq_server_stop
  return 1
}

zq_server_stop() {
  if [[ -n ${ZQ_SERVER_PID:-} ]]; then
    kill "$ZQ_SERVER_PID" 2>/dev/null || true
    wait "$ZQ_SERVER_PID" 2>/dev/null || true
    ZQ_SERVER_PID=
  fi
}

# Prints one received message (header and body) in readable form.
zq_server_show() {
  /usr/bin/python3 - "$1" <<'PY'
import sys
fields = {}
for line in open(sys.argv[1], encoding="ascii"):
    key, _, value = line.rstrip("\n").partition(" ")
    fields.setdefault(key, []).append(bytes.fromhex(value).decode("utf-8", "replace"))
print("envelope: MAIL FROM:<%s>  RCPT TO:%s  AUTH %s as %s  TLS %s" % (
    fields["mail_from"][0], ",".join("<%s>" % r for r in fields.get("rcpt", [])),
    fields["mechanism"][0] or "none", fields["login"][0] or "-",
    "yes" if fields["tls"][0] == "1" else "no"))
print("From display name, decoded: %s" % fields.get("from_display_name", [""])[0])
print(fields["content"][0].replace("\r\n", "\n"), end="")
PY
}
