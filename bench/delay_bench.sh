#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Round trips on a slow link: zqmail, curl and (when installed) msmtp send the
# same small mail through bench/delay_proxy.py (every chunk held D = 25 ms
# each way, a 50 ms round trip) to the send benchmark's sinks: lock-step ones
# (plain, and STARTTLS + AUTH LOGIN with the test CA), ones that offer
# PIPELINING and AUTH PLAIN as postfix does, and Debian's aiosmtpd (plain and
# STARTTLS + AUTH, lock-step), and, when postfix and sasl2-bin are installed
# and the script runs as root, a private postfix instance (bench/postfix_instance.sh:
# plain, STARTTLS + AUTH, and TLS on port 465 + AUTH). For each it prints the waits per mail the proxy counted and the
# median wall time of RUNS runs, with zqmail's wall ratio to each peer.
#
# Usage: bench/delay_bench.sh [BUILD_DIR] [RUNS] [DELAY_MS]   (default build/test, 5, 25)
set -euo pipefail

build=${1:-build/test}
runs=${2:-5}
delay=${3:-25}
here=$(cd "$(dirname "$0")" && pwd)
for tool in curl /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install curl python3)"; exit 1; }
done
[[ -x $build/bin/bench_send && -x $build/bin/zqmail ]] ||
  { echo "build $build first (targets bench_send and zqmail)"; exit 1; }

work=$(mktemp -d)
# The servers and proxies run while this pipe is open: it closes when the script ends.
mkfifo "$work/hold"
exec 9<>"$work/hold"
pids=()
postfix_dir=
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  [[ -z $postfix_dir ]] || "$here/postfix_instance.sh" stop "$postfix_dir"
  rm -rf "$work"
}
trap cleanup EXIT

coproc SINK { exec "$build/bin/bench_send" --sink; }
read -r _ plain_port <&"${SINK[0]}"
read -r _ tls_port <&"${SINK[0]}"
read -r _ ca_file <&"${SINK[0]}"
read -r _ pipe_plain_port <&"${SINK[0]}"
read -r _ pipe_tls_port <&"${SINK[0]}"

mkdir "$work/aiosmtpd" "$work/no-certs"
/usr/bin/python3 "$here/../tests/support/aiosmtpd_server.py" --mode plain --out "$work/aiosmtpd" \
  < "$work/hold" > "$work/aiosmtpd.port" 2>/dev/null 9>&- &
pids+=($!)
# The same with STARTTLS and AUTH, with the sink's test certificate.
certs=$(dirname "$ca_file")
mkdir "$work/aiosmtpd-tls"
/usr/bin/python3 "$here/../tests/support/aiosmtpd_server.py" --mode starttls \
  --cert "$certs/server.pem" --key "$certs/server.key" --login bench-user --password bench-secret \
  --out "$work/aiosmtpd-tls" < "$work/hold" > "$work/aiosmtpd-tls.port" 2>/dev/null 9>&- &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/aiosmtpd.port && -s $work/aiosmtpd-tls.port ]] && break; sleep 0.1; done
aio_port=$(awk '/^PORT/{print $2}' "$work/aiosmtpd.port")
aio_tls_port=$(awk '/^PORT/{print $2}' "$work/aiosmtpd-tls.port")

# Three free ports on 127.0.0.1.
free_ports() {
  /usr/bin/python3 -c '
import socket
held = [socket.socket() for _ in range(3)]
for s in held: s.bind(("127.0.0.1", 0))
print(" ".join(str(s.getsockname()[1]) for s in held))'
}
pf_ports=()
if command -v postfix >/dev/null && command -v saslpasswd2 >/dev/null && ((EUID == 0)); then
  postfix_dir=$work/postfix
  mkdir "$postfix_dir"
  chmod 755 "$work"  # the postfix user reads its instance below it
  read -ra pf_ports < <(free_ports)
  echo bench-secret | "$here/postfix_instance.sh" start "$postfix_dir" "$(dirname "$ca_file")/server.pem" \
    "$(dirname "$ca_file")/server.key" bench-user "${pf_ports[@]}" ||
    { echo "(postfix did not start)"; postfix_dir=; pf_ports=(); }
else
  echo "(no postfix rows: they need postfix, sasl2-bin and root)"
fi

# One proxy in front of each server; its report collects the waits per
# connection. LISTEN_PORT 0 takes any free port.
proxy() {
  local name=$1 target=$2 listen=${3:-0}
  /usr/bin/python3 "$here/delay_proxy.py" --target "$target" --delay-ms "$delay" \
    --listen-port "$listen" --report "$work/$name.waits" < "$work/hold" > "$work/$name.port" 9>&- &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/$name.port ]] && break; sleep 0.1; done
  awk '/^PORT/{print $2}' "$work/$name.port"
}
p_plain=$(proxy sink-plain "$plain_port")
p_tls=$(proxy sink-tls "$tls_port")
p_aio=$(proxy aiosmtpd "$aio_port")
p_aio_tls=$(proxy aiosmtpd-tls "$aio_tls_port")
p_pplain=$(proxy pipe-plain "$pipe_plain_port")
p_ptls=$(proxy pipe-tls "$pipe_tls_port")
if ((${#pf_ports[@]})); then
  p_pf_plain=$(proxy postfix-plain "${pf_ports[0]}")
  p_pf_tls=$(proxy postfix-tls "${pf_ports[1]}")
  # Port 465 means TLS from the first byte to every client.
  p_pf_465=$(proxy postfix-465 "${pf_ports[2]}" 465)
fi

printf 'Backup task finished.\r\nAll tasks ended well.\r\n' > "$work/body.txt"
{
  printf 'Date: Wed, 23 Dec 2026 12:00:00 +0000\r\nFrom: <sender@example.com>\r\n'
  printf 'To: <to@example.com>\r\nSubject: Backup report\r\n\r\n'
  cat "$work/body.txt"
} > "$work/mail.txt"
export SSL_CERT_FILE=$ca_file SSL_CERT_DIR=$work/no-certs ZQ_LOG_FILE=/dev/null
export ZQMAIL_PASSWORD=bench-secret

zq=("$build/bin/zqmail" --server 127.0.0.1 --to to@example.com --sender sender@example.com
    --subject "Backup report" --body-file "$work/body.txt")
cu=(curl -sS --mail-from sender@example.com --mail-rcpt to@example.com --upload-file "$work/mail.txt")
tls_zq=(--ssl --login bench-user)
tls_cu=(--ssl-reqd --cacert "$ca_file" --capath "$work/no-certs" -u bench-user:bench-secret)

ms=()
if command -v msmtp >/dev/null; then
  ms=(msmtp --host=127.0.0.1 --from=sender@example.com --auto-from=off)
  printf 'bench-secret\n' > "$work/password"
  tls_ms=(--tls=on --tls-starttls=on --tls-trust-file="$ca_file" --auth=on --user=bench-user
          --passwordeval="cat $work/password")
else
  echo "(msmtp not installed: apt-get install msmtp)"
fi

# name, proxy report, then each side as NAME COMMAND... separated by --
measure() {
  /usr/bin/python3 - "$runs" "$@" <<'PY'
import os, statistics, subprocess, sys, time
runs, name, report = int(sys.argv[1]), sys.argv[2], sys.argv[3]
sides, current = {}, None
for word in sys.argv[4:]:
    if word == "--": current = None
    elif current is None: current = word; sides[current] = []
    else: sides[current].append(word)
def waits():
    return [int(l.split()[1]) for l in open(report)] if os.path.exists(report) else []
times, counted = {s: [] for s in sides}, {s: [] for s in sides}
for _ in range(runs):
    for side, command in sides.items():
        before = len(waits())
        start = time.perf_counter()
        stdin = open(os.environ["MAIL_FILE"]) if side == "msmtp" else subprocess.DEVNULL
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stdin=stdin)
        times[side].append(time.perf_counter() - start)
        for _ in range(100):
            if len(waits()) > before: break
            time.sleep(0.01)
        counted[side] += waits()[before:]
ours = statistics.median(times["zqmail"])
line = f"{name:24}"
for side in sides:
    t = statistics.median(times[side])
    line += f" {side} {statistics.median(counted[side]):3.0f} waits {t*1e3:6.1f} ms"
    if side != "zqmail": line += f" (x{ours/t:.2f})"
    line += " |"
print(line)
PY
}
export MAIL_FILE=$work/mail.txt

echo "delay ${delay} ms each way, medians of $runs; (xR) = zqmail's wall time / the peer's"
row() {  # name report port tls (0 none, 1 STARTTLS, 2 TLS from the first byte)
  local name=$1 report=$2 port=$3 tls=$4 extra_zq=() extra_cu=() extra_ms=() scheme=smtp
  if ((tls)); then extra_zq=("${tls_zq[@]}"); extra_cu=("${tls_cu[@]}"); extra_ms=("${tls_ms[@]}"); fi
  if ((tls == 2)); then scheme=smtps; extra_ms+=(--tls-starttls=off); fi
  local msmtp_side=()
  if ((${#ms[@]})); then msmtp_side=(-- msmtp "${ms[@]}" --port="$port" "${extra_ms[@]}" to@example.com); fi
  measure "$name" "$report" zqmail "${zq[@]}" --port "$port" "${extra_zq[@]}" -- \
    curl "${cu[@]}" "${extra_cu[@]}" "$scheme://127.0.0.1:$port/bench.example" "${msmtp_side[@]}"
}
row "lock-step plain" "$work/sink-plain.waits" "$p_plain" 0
row "lock-step STARTTLS+AUTH" "$work/sink-tls.waits" "$p_tls" 1
row "pipelining plain" "$work/pipe-plain.waits" "$p_pplain" 0
row "pipelining STARTTLS+AUTH" "$work/pipe-tls.waits" "$p_ptls" 1
row "aiosmtpd plain" "$work/aiosmtpd.waits" "$p_aio" 0
row "aiosmtpd STARTTLS+AUTH" "$work/aiosmtpd-tls.waits" "$p_aio_tls" 1
if ((${#pf_ports[@]})); then
  row "postfix plain" "$work/postfix-plain.waits" "$p_pf_plain" 0
  row "postfix STARTTLS+AUTH" "$work/postfix-tls.waits" "$p_pf_tls" 1
  row "postfix TLS 465+AUTH" "$work/postfix-465.waits" "$p_pf_465" 2
fi
