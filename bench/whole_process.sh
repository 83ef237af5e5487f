#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Whole-process time of one small mail: the zqmail tool (which loads
# libZQEmail.so as a host does) against curl's command line, both sending the
# same mail to the send benchmark's sink on 127.0.0.1, plain and with
# STARTTLS + AUTH LOGIN trusting only the test CA. The two commands run in
# turn, run by run (after 5 warm-up pairs), started without a shell, so that
# both see the same load; prints each side's median with its range and the
# ratio of the medians zqmail / curl (goal: at most 0.7).
#
# Usage: bench/whole_process.sh [BUILD_DIR] [RUNS]    (default build/test, 40)
set -euo pipefail

build=${1:-build/test}
runs=${2:-40}
for tool in curl /usr/bin/python3; do
  command -v "$tool" >/dev/null || { echo "needs $tool (apt-get install curl python3)"; exit 1; }
done
[[ -x $build/bin/bench_send && -x $build/bin/zqmail ]] ||
  { echo "build $build first (targets bench_send and zqmail)"; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The sink serves until its standard input, our end of the pipe, closes.
coproc SINK { exec "$build/bin/bench_send" --sink; }
read -r _ plain_port <&"${SINK[0]}"
read -r _ tls_port <&"${SINK[0]}"
read -r _ ca_file <&"${SINK[0]}"

body="Backup task \"Documents\" finished.\r\n\r\n"
for i in $(seq 0 11); do
  body+="  Folder $i: 1,234 files, 56.7 MB copied, 0 skipped, no errors reported.\r\n"
done
body+="\r\nThis mail was sent by the backup service."
printf '%b' "$body" > "$work/body.txt"
{
  printf 'Date: Wed, 23 Dec 2026 12:00:00 +0000\r\nFrom: =?UTF-8?B?c2VuZGVy?= <sender@example.com>\r\n'
  printf 'To: <to@example.com>\r\nSubject: Backup report\r\nMIME-Version: 1.0\r\n'
  printf 'Content-type: text/plain; charset=UTF-8\r\n\r\n'
  cat "$work/body.txt"
  printf '\r\n'
} > "$work/mail.txt"
mkdir "$work/no-certs"

# Both sides trust exactly the test CA; the tool's log lines are dropped.
export SSL_CERT_FILE=$ca_file SSL_CERT_DIR=$work/no-certs ZQ_LOG_FILE=/dev/null
export ZQMAIL_PASSWORD=bench-secret

zq=("$build/bin/zqmail" --server 127.0.0.1 --to to@example.com --sender sender@example.com
    --subject "Backup report" --body-file "$work/body.txt")
cu=(curl -sS --mail-from sender@example.com --mail-rcpt to@example.com --upload-file "$work/mail.txt")

measure() {
  local name=$1
  shift
  /usr/bin/python3 - "$name" "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
name, runs = sys.argv[1], int(sys.argv[2])
split = sys.argv.index("--")
ours, theirs = sys.argv[3:split], sys.argv[split + 1:]
times = {"ours": [], "theirs": []}
for i in range(5 + runs):
    for side, command in (("ours", ours), ("theirs", theirs)):
        start = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        if i >= 5:
            times[side].append(time.perf_counter() - start)
o, t = (statistics.median(times[s]) for s in ("ours", "theirs"))
span = lambda s: f"{min(times[s])*1e3:.2f}-{max(times[s])*1e3:.2f}"
print(f"{name:9} zqmail {o*1e3:7.2f} ms ({span('ours')})   curl {t*1e3:7.2f} ms ({span('theirs')})   "
      f"ratio {o/t:.2f}")
PY
}

measure plain "${zq[@]}" --port "$plain_port" -- "${cu[@]}" "smtp://127.0.0.1:$plain_port/bench.example"
measure starttls "${zq[@]}" --port "$tls_port" --ssl --login bench-user -- \
  "${cu[@]}" --ssl-reqd --cacert "$ca_file" --capath "$work/no-certs" \
  -u bench-user:bench-secret "smtp://127.0.0.1:$tls_port/bench.example"
