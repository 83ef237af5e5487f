#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Round trips on a slow link: zqmail and curl send the same small mail through
# bench/delay_proxy.py (every chunk held D = 25 ms each way, a 50 ms round
# trip) to the send benchmark's sink (plain, and STARTTLS + AUTH with the test
# CA) and to Debian's aiosmtpd (plain, lock-step); msmtp too when installed.
# For each it prints the waits per mail the proxy counted and the median wall
# time of RUNS runs with the ratio to curl's.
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
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT

coproc SINK { exec "$build/bin/bench_send" --sink; }
read -r _ plain_port <&"${SINK[0]}"
read -r _ tls_port <&"${SINK[0]}"
read -r _ ca_file <&"${SINK[0]}"

mkdir "$work/aiosmtpd" "$work/no-certs"
/usr/bin/python3 "$here/../tests/support/aiosmtpd_server.py" --mode plain --out "$work/aiosmtpd" \
  < "$work/hold" > "$work/aiosmtpd.port" 2>/dev/null 9>&- &
pids+=($!)
for _ in $(seq 100); do [[ -s $work/aiosmtpd.port ]] && break; sleep 0.1; done
aio_port=$(awk '/^PORT/{print $2}' "$work/aiosmtpd.port")

# One proxy in front of each server; its report collects the waits per connection.
proxy() {
  local name=$1 target=$2
  /usr/bin/python3 "$here/delay_proxy.py" --target "$target" --delay-ms "$delay" \
    --report "$work/$name.waits" < "$work/hold" > "$work/$name.port" 9>&- &
  pids+=($!)
  for _ in $(seq 100); do [[ -s $work/$name.port ]] && break; sleep 0.1; done
  awk '/^PORT/{print $2}' "$work/$name.port"
}
p_plain=$(proxy sink-plain "$plain_port")
p_tls=$(proxy sink-tls "$tls_port")
p_aio=$(proxy aiosmtpd "$aio_port")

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

# name, proxy report, then the command of each side separated by --
measure() {
  /usr/bin/python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time, os
runs, name, report = int(sys.argv[1]), sys.argv[2], sys.argv[3]
split = sys.argv.index("--")
sides = {"zqmail": sys.argv[4:split], "curl": sys.argv[split + 1:]}
def waits():
    if not os.path.exists(report): return []
    return [int(l.split()[1]) for l in open(report)]
times, counted = {s: [] for s in sides}, {s: [] for s in sides}
for _ in range(runs):
    for side, command in sides.items():
        before = len(waits())
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times[side].append(time.perf_counter() - start)
        for _ in range(100):
            if len(waits()) > before: break
            time.sleep(0.01)
        counted[side] += waits()[before:]
z, c = (statistics.median(times[s]) for s in ("zqmail", "curl"))
print(f"{name:18} zqmail {statistics.median(counted['zqmail']):4.0f} waits {z*1e3:7.1f} ms   "
      f"curl {statistics.median(counted['curl']):4.0f} waits {c*1e3:7.1f} ms   wall ratio {z/c:.2f}")
PY
}

echo "delay ${delay} ms each way, medians of $runs"
measure "sink plain" "$work/sink-plain.waits" "${zq[@]}" --port "$p_plain" -- \
  "${cu[@]}" "smtp://127.0.0.1:$p_plain/bench.example"
measure "sink STARTTLS+AUTH" "$work/sink-tls.waits" "${zq[@]}" --port "$p_tls" "${tls_zq[@]}" -- \
  "${cu[@]}" "${tls_cu[@]}" "smtp://127.0.0.1:$p_tls/bench.example"
measure "aiosmtpd plain" "$work/aiosmtpd.waits" "${zq[@]}" --port "$p_aio" -- \
  "${cu[@]}" "smtp://127.0.0.1:$p_aio/bench.example"
command -v msmtp >/dev/null || echo "(msmtp not installed: apt-get install msmtp; postfix likewise)"
