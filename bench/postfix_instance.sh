#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# A private postfix instance for bench/delay_bench.sh, all of it under DIR and
# listening on 127.0.0.1 only: plain SMTP on PLAIN_PORT, submission with
# STARTTLS and AUTH on SUBMISSION_PORT, TLS from the first byte with AUTH on
# SMTPS_PORT, AUTH PLAIN and LOGIN through Cyrus SASL's sasldb for USER and
# the password on standard input. Every mail is accepted and discarded.
# Needs postfix and sasl2-bin (saslpasswd2), and root.
#
# Usage: bench/postfix_instance.sh start DIR CERT KEY USER PLAIN_PORT SUBMISSION_PORT SMTPS_PORT
#        bench/postfix_instance.sh stop DIR
set -euo pipefail

action=$1 dir=$2
config=$dir/config
if [[ $action == stop ]]; then
  postfix -c "$config" stop >/dev/null 2>&1 || true
  exit 0
fi
cert=$3 key=$4 user=$5 plain_port=$6 submission_port=$7 smtps_port=$8
read -r password

mkdir -p "$config/sasl" "$dir/queue" "$dir/data" "$dir/sasl"
# The postfix user reads its configuration, key and password database there.
chmod 755 "$dir" "$config" "$config/sasl" "$dir/sasl"
install -m 644 "$cert" "$config/server.pem"
install -m 640 -g postfix "$key" "$config/server.key"

cat > "$config/main.cf" <<MAIN
compatibility_level = 3.6
queue_directory = $dir/queue
data_directory = $dir/data
syslog_name = postfix-zqbench
maillog_file_prefixes = $dir
maillog_file = $dir/maillog
myhostname = bench.localdomain
mydestination =
inet_interfaces = loopback-only
inet_protocols = ipv4
mynetworks = 127.0.0.0/8
default_transport = discard
relay_transport = discard
alias_maps =
alias_database =
smtpd_peername_lookup = no
smtp_dns_support_level = disabled
smtpd_relay_restrictions = permit_mynetworks, permit_sasl_authenticated, reject
smtpd_tls_cert_file = $config/server.pem
smtpd_tls_key_file = $config/server.key
smtpd_sasl_type = cyrus
smtpd_sasl_path = smtpd
smtpd_sasl_local_domain = bench.localdomain
MAIN

cat > "$config/master.cf" <<MASTER
127.0.0.1:$plain_port inet n - n - - smtpd
127.0.0.1:$submission_port inet n - n - - smtpd
  -o smtpd_tls_security_level=encrypt
  -o smtpd_sasl_auth_enable=yes
  -o smtpd_tls_auth_only=yes
127.0.0.1:$smtps_port inet n - n - - smtpd
  -o smtpd_tls_wrappermode=yes
  -o smtpd_sasl_auth_enable=yes
pickup    unix  n       -       n       60      1       pickup
cleanup   unix  n       -       n       -       0       cleanup
qmgr      unix  n       -       n       300     1       qmgr
tlsmgr    unix  -       -       n       1000?   1       tlsmgr
rewrite   unix  -       -       n       -       -       trivial-rewrite
bounce    unix  -       -       n       -       0       bounce
defer     unix  -       -       n       -       0       bounce
trace     unix  -       -       n       -       0       bounce
verify    unix  -       -       n       -       1       verify
flush     unix  n       -       n       1000?   0       flush
proxymap  unix  -       -       n       -       -       proxymap
proxywrite unix -       -       n       -       1       proxymap
smtp      unix  -       -       n       -       -       smtp
relay     unix  -       -       n       -       -       smtp
showq     unix  n       -       n       -       -       showq
error     unix  -       -       n       -       -       error
retry     unix  -       -       n       -       -       error
discard   unix  -       -       n       -       -       discard
anvil     unix  -       -       n       -       1       anvil
scache    unix  -       -       n       -       1       scache
postlog   unix-dgram n  -       n       -       1       postlogd
MASTER

# Debian's postfix reads it from the sasl folder of its configuration.
cat > "$config/sasl/smtpd.conf" <<SASL
pwcheck_method: auxprop
auxprop_plugin: sasldb
sasldb_path: $dir/sasl/sasldb2
mech_list: PLAIN LOGIN
SASL
printf '%s' "$password" | saslpasswd2 -p -c -f "$dir/sasl/sasldb2" -u bench.localdomain "$user"
chown postfix "$dir/sasl/sasldb2"
chmod 600 "$dir/sasl/sasldb2"

postfix -c "$config" set-permissions >/dev/null 2>&1 || true
postfix -c "$config" check
postfix -c "$config" start >/dev/null
# Ready once the three ports answer.
for _ in $(seq 100); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$smtps_port") 2>/dev/null; then exit 0; fi
  sleep 0.1
done
echo "postfix did not start (see $dir/maillog)" >&2
exit 1
