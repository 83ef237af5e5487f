# SPDX-License-Identifier: MIT
"""End to end under Wine: a Windows program sends one mail to a real SMTP
server (aiosmtpd, on the Linux side, on 127.0.0.1) with STARTTLS and AUTH
LOGIN, verified against a throwaway CA; the server's copy is then checked.

  wine_end_to_end.py --program <exe> [--program-args ...] --wine <wine>

The program is told where to send through environment variables
(ZQ_HOST_SMTP_PORT, ZQ_HOST_LOGIN, ZQ_HOST_PASSWORD, ZQ_HOST_TO), or, with
--zqmail, through zqmail's own options. SSL_CERT_FILE names the CA as a Wine
path. Exits 0 when the mail arrived as sent.

With --zqmail --oauth2 zqmail authenticates with an OAuth 2.0 token of 2,100
characters, printed by a command that cmd runs (--oauth2-token-command); the
server offers LOGIN, XOAUTH2 and OAUTHBEARER and takes only that token, which
must arrive through OAUTHBEARER.

With --test-mail the host sends the product's test mail instead, installed as
host.exe in a product tree: zrp.exe and kxprogramurls.ini beside it, a
UTF-16LE res/language.ini above, and the "Language" value written with
`wine reg add` under the key chosen for host.exe (Vortan Clonexa); the
Halvex key holds another language, which must not be read. With
--non-ascii as well, the product tree, the options file (ZQ_OPTIONS_FILE,
edition Pro), the log file and the CA lie under a directory with Japanese and
accented letters in its name, and the footer must be the Pro edition's.

With --ca-after-load the host gets no SSL_CERT_FILE at start: it sets it
itself after loading the library (the CA under a non-ASCII directory), and
only the second of its two mails must arrive. With --reload a plain server
runs beside the STARTTLS one: the host sends a plain and a TLS mail, unloads
the library, checks that it is gone, loads it again and sends over TLS again.
"""

import argparse
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER = os.path.join(HERE, "..", "support", "aiosmtpd_server.py")
LOGIN = "backup@example.org"
PASSWORD = "s3cret pass"
RECIPIENTS = ["ops@example.org", "cc@example.org"]
SENDER = LOGIN  # a login with its domain is the sender address
TOKEN = "ya29.a0" + "W" * 2100


def run(args, **kwargs):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kwargs)


def make_certificates(directory):
    """A throwaway CA and a certificate for 127.0.0.1 that it signs."""
    ca_key = os.path.join(directory, "ca.key")
    ca_cert = os.path.join(directory, "ca.pem")
    key = os.path.join(directory, "server.key")
    csr = os.path.join(directory, "server.csr")
    cert = os.path.join(directory, "server.pem")
    extensions = os.path.join(directory, "server.ext")
    with open(extensions, "w", encoding="ascii") as out:
        out.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n")
    run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key,
         "-out", ca_cert, "-days", "2", "-subj", "/CN=ZQEmail Wine test CA",
         "-addext", "basicConstraints=critical,CA:TRUE",
         "-addext", "keyUsage=critical,keyCertSign,cRLSign"])
    run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
         "-subj", "/CN=127.0.0.1"])
    run(["openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
         "-CAcreateserial", "-out", cert, "-days", "2", "-extfile", extensions])
    return ca_cert, cert, key


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def read_messages(directory, count):
    files = sorted(glob.glob(os.path.join(directory, "message-*.txt")))
    if len(files) != count:
        raise AssertionError(f"the server holds {len(files)} messages, not {count}")
    messages = []
    for name in files:
        fields = {}
        with open(name, encoding="ascii") as text:
            for line in text:
                key, _, value = line.rstrip("\n").partition(" ")
                fields.setdefault(key, []).append(bytes.fromhex(value))
        messages.append(fields)
    return messages


def read_message(directory):
    return read_messages(directory, 1)[0]


def check(fields, subject, body, tls=True, oauth2=False):
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    content = fields["content"][0]
    expect(fields["mail_from"] == [SENDER.encode()], f"MAIL FROM {fields['mail_from']}")
    expect(fields["rcpt"] == [r.encode() for r in RECIPIENTS], f"RCPT TO {fields['rcpt']}")
    expect(fields["tls"] == [b"1" if tls else b"0"],
           "the mail went over TLS (STARTTLS)" if tls else "the mail went in plain text")
    mechanism = b"OAUTHBEARER" if oauth2 else b"LOGIN"
    expect(fields["mechanism"] == [mechanism], f"AUTH mechanism {fields['mechanism']}")
    expect(fields["login"] == [LOGIN.encode()], "the login arrived")
    if not oauth2:
        expect(fields["password"] == [PASSWORD.encode()], "the password arrived")
    from email import policy
    from email.parser import BytesParser
    message = BytesParser(policy=policy.default).parsebytes(content)
    expect(str(message["Subject"]) == subject, f"Subject {message['Subject']!r}")
    expect(RECIPIENTS[0] in str(message["To"]), f"To {message['To']!r}")
    expect(RECIPIENTS[1] in str(message["Cc"]), f"Cc {message['Cc']!r}")
    payload = message.get_payload(decode=True) or b""
    expect(body.encode("utf-8") in payload.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"),
           f"body {payload!r}")
    return failures


# What the library logs for a refused connection on every platform, as Linux
# logs it: the wait reports the refusal with the connect's WSAEWOULDBLOCK
# (10035) and the pending error WSAECONNREFUSED (10061), or the connect fails
# at once.
REFUSED_LINE = re.compile(
    r"ZQ:\\nNuv : CEMail SendEMail Error: (Undefined error id, LineNum = \d+, AdditionalInfo = "
    r"WSAGetLastError = 10035, res = 1, optVal = 10061|Function connect failed, LineNum = \d+, "
    r"AdditionalInfo = NULL)$", re.MULTILINE)
LANGUAGE_KEY = r"HKLM\Software\VORTAN\Vortan Clonexa"
OTHER_KEY = r"HKLM\Software\VORTAN\Vortan Halvex"
GERMAN_URL = "https://example.org/de/free"
PRO_URL = "https://example.org/de/pro"
# Japanese and accented letters: outside every ANSI code page at once.
NON_ASCII_NAME = "\u88fd\u54c1 Pr\u00fcfung"
LANGUAGE_INI = ("[EmailFormat]\r\nKX_BEF_TASK_NAME_PREFIX=Aufgabe:\r\n"
                "KX_BEF_IMG_FILE_SIZE_PREFIX=Gr\u00f6\u00dfe der Abbilddatei:\r\n"
                "KX_BEF_TAIL_CONTENT_1=Vortan Halvex f\u00fcr Windows\r\n")
URLS_INI = ("[KX_BEF_TAIL_CONTENT_2]\r\n"
            f"Windows.Free.Deutsch={GERMAN_URL}\r\n"
            f"Windows.Pro.Deutsch={PRO_URL}\r\n"
            "Windows.Free.Espanol=https://example.org/es/free\r\n"
            "Windows.Free.English=https://example.org/en/free\r\n")


def write_utf16(path, text):
    with open(path, "wb") as out:
        out.write(b"\xff\xfe" + text.encode("utf-16-le"))


def install_product(directory, program):
    """The product tree the test mail reads; returns the path of host.exe."""
    bin_dir = os.path.join(directory, "Product", "bin")
    res_dir = os.path.join(directory, "Product", "res")
    os.makedirs(bin_dir)
    os.makedirs(res_dir)
    here = os.path.dirname(os.path.abspath(program))
    for name in ("ZQEmail.dll", "ZQCodeLog.dll", "ZQOptions.dll"):
        shutil.copy(os.path.join(here, name), bin_dir)
    host = os.path.join(bin_dir, "host.exe")
    shutil.copy(program, host)
    with open(os.path.join(bin_dir, "zrp.exe"), "wb"):
        pass
    write_utf16(os.path.join(bin_dir, "kxprogramurls.ini"), URLS_INI)
    write_utf16(os.path.join(res_dir, "language.ini"), LANGUAGE_INI)
    return host


def set_language(wine, key, word):
    subprocess.run([wine, "reg", "add", key, "/v", "Language", "/t", "REG_SZ", "/d", word, "/f"],
                   check=True, capture_output=True)


def check_test_mail(fields, url=GERMAN_URL):
    failures = []

    def expect(condition, what):
        if not condition:
            failures.append(what)

    from email import policy
    from email.parser import BytesParser
    expect(fields["mail_from"] == [LOGIN.encode()], f"MAIL FROM {fields['mail_from']}")
    expect(fields["rcpt"] == [r.encode() for r in RECIPIENTS], f"RCPT TO {fields['rcpt']}")
    expect(fields["tls"] == [b"1"], "the test mail went over TLS (STARTTLS)")
    expect(fields["mechanism"] == [b"LOGIN"], f"AUTH mechanism {fields['mechanism']}")
    message = BytesParser(policy=policy.default).parsebytes(fields["content"][0])
    expect(str(message["Subject"]) == "Test mail \u00fc", f"Subject {message['Subject']!r}")
    body = (message.get_payload(decode=True) or b"").decode("utf-8", "replace")
    for line in ("Aufgabe:Nightly backup\r\n", "Type:\r\n", "Bakup Status:\r\n\r\n",
                 "Gr\u00f6\u00dfe der Abbilddatei:\r\n",
                 f"Vortan Halvex f\u00fcr Windows\r\n{url}\r\n"):
        expect(line in body, f"the body holds {line!r}: {body!r}")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--wine", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--zqmail", action="store_true",
                        help="the program is zqmail.exe, told through its options")
    parser.add_argument("--untrusted", action="store_true",
                        help="the CA is not given: the program must refuse the server "
                             "and the server must receive nothing")
    parser.add_argument("--refused", action="store_true",
                        help="the port refuses the connection: the send fails, and the log "
                             "line says so as on Linux")
    parser.add_argument("--test-mail", action="store_true",
                        help="the product's test mail from an installed product tree")
    parser.add_argument("--oauth2", action="store_true",
                        help="with --zqmail: an OAuth 2.0 token from --oauth2-token-command")
    parser.add_argument("--non-ascii", action="store_true",
                        help="with --test-mail: the product tree, options, log and CA under a "
                             "directory whose name is not ASCII")
    parser.add_argument("--ca-after-load", action="store_true",
                        help="the host sets SSL_CERT_FILE itself after loading the library")
    parser.add_argument("--reload", action="store_true",
                        help="plain and TLS mails, FreeLibrary, load again, TLS again")
    parser.add_argument("--python", default="/usr/bin/python3")
    config = parser.parse_args()

    subject = "Backup finished \u00e9\u00e8"
    body = "The backup task finished.\r\nGr\u00fc\u00dfe"
    with tempfile.TemporaryDirectory(prefix="zq-wine-e2e-") as top:
        # Everything of the run below one directory, of a non-ASCII name if asked.
        directory = os.path.join(top, NON_ASCII_NAME if config.non_ascii else "run")
        os.mkdir(directory)
        ca_cert, cert, key = make_certificates(directory)
        if config.ca_after_load:
            os.mkdir(os.path.join(directory, NON_ASCII_NAME))
            moved = os.path.join(directory, NON_ASCII_NAME, "ca \u8a3c\u660e\u66f8.pem")
            shutil.copy(ca_cert, moved)
            ca_cert = moved
        out = os.path.join(directory, "mail")
        os.mkdir(out)
        servers = []

        def start_server(mode, out_dir):
            mechanisms = "LOGIN,XOAUTH2,OAUTHBEARER" if config.oauth2 else "LOGIN"
            args = [config.python, SERVER, "--mode", mode, "--login", LOGIN, "--password",
                    PASSWORD, "--mechanisms", mechanisms, "--out", out_dir]
            if config.oauth2:
                args += ["--oauth2-token", TOKEN]
            if mode != "plain":
                args += ["--cert", cert, "--key", key]
            servers.append(subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            text=True))
            first = servers[-1].stdout.readline().split()
            return first[1] if len(first) == 2 and first[0] == "PORT" else None

        try:
            port = start_server("starttls", out)
            plain_out = os.path.join(directory, "plain-mail")
            plain_port = None
            if config.reload:
                os.mkdir(plain_out)
                plain_port = start_server("plain", plain_out)
            if port is None or (config.reload and plain_port is None):
                print("wine_end_to_end: the SMTP server did not start", file=sys.stderr)
                return 1
            refusing = None
            if config.refused:
                # Bound and never listening: a connection there is refused.
                refusing = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                refusing.bind(("127.0.0.1", 0))
                port = str(refusing.getsockname()[1])
            environment = dict(os.environ)
            # Wine reads the Unix environment and file names as UTF-8 then.
            environment["LC_ALL"] = "C.UTF-8"
            for variable in ("SSL_CERT_FILE", "SSL_CERT_DIR", "ZQ_OPTIONS_FILE", "ZQ_LOG_FILE"):
                environment.pop(variable, None)
            program = config.program
            # The reference logger writes here; its lines show that the library
            # took the sibling's creator and that the wide format ("%s": UTF-16
            # text) came out right: formatted by the modules' own code, never by
            # the C runtime's wide printf.
            log_file = os.path.join(directory, "zq.log")
            environment["ZQ_LOG_FILE"] = wine_path(log_file)
            if config.test_mail:
                program = install_product(directory, config.program)
                set_language(config.wine, LANGUAGE_KEY, "German")
                set_language(config.wine, OTHER_KEY, "Spanish")
                environment["ZQ_HOST_TEST_MAIL"] = "1"
                if config.non_ascii:
                    options = os.path.join(directory, "Product", "options.ini")
                    with open(options, "w", encoding="utf-8") as out_file:
                        out_file.write("[Options]\nEdition=Pro\n")
                    environment["ZQ_OPTIONS_FILE"] = wine_path(options)
            if config.ca_after_load:
                environment["ZQ_HOST_CA_AFTER_LOAD"] = wine_path(ca_cert)
            elif config.reload:
                environment["ZQ_HOST_PLAIN_PORT"] = plain_port
            if not config.untrusted and not config.ca_after_load:
                environment["SSL_CERT_FILE"] = wine_path(ca_cert)
            if config.zqmail:
                password_file = os.path.join(directory, "password")
                with open(password_file, "w", encoding="utf-8") as secret:
                    secret.write(PASSWORD + "\n")
                if config.oauth2:
                    token_file = os.path.join(directory, "token")
                    with open(token_file, "w", encoding="ascii") as secret:
                        secret.write(TOKEN + "\r\nsecond line\r\n")
                    credential = ["--oauth2-token-command", "type " + wine_path(token_file)]
                else:
                    credential = ["--password-file", wine_path(password_file)]
                args = [config.wine, config.program, "--server", "127.0.0.1", "--port", port,
                        "--ssl", "--login", LOGIN, *credential,
                        "--to", RECIPIENTS[0], "--to", RECIPIENTS[1],
                        "--subject", subject, "--body", body]
                if not config.untrusted:
                    args += ["--cafile", wine_path(ca_cert)]
            else:
                args = [config.wine, program]
                environment.update(ZQ_HOST_SMTP_PORT=port, ZQ_HOST_LOGIN=LOGIN,
                                   ZQ_HOST_PASSWORD=PASSWORD, ZQ_HOST_TO=",".join(RECIPIENTS))
                if config.untrusted or config.refused:
                    environment["ZQ_HOST_EXPECT_FAILURE"] = "1"
            result = subprocess.run(args, env=environment, capture_output=True, text=True,
                                    timeout=90)
            sys.stdout.write(result.stdout)
            sys.stderr.write(result.stderr)
            if config.refused:
                refusing.close()
                failures = [] if result.returncode == 0 else ["the program reported otherwise"]
                log = open(log_file, encoding="utf-8").read() if os.path.exists(log_file) else ""
                if not REFUSED_LINE.search(log):
                    failures.append(f"the log reports the refused connection: {log!r}")
            elif config.untrusted:
                # zqmail fails; the host checks the failure code itself.
                refused = result.returncode != 0 if config.zqmail else result.returncode == 0
                failures = [] if refused else ["the program accepted the server"]
                if glob.glob(os.path.join(out, "message-*.txt")):
                    failures.append("the server received a mail")
            elif result.returncode != 0:
                print(f"wine_end_to_end: the program failed ({result.returncode})",
                      file=sys.stderr)
                return 1
            elif config.test_mail:
                failures = check_test_mail(read_message(out),
                                           PRO_URL if config.non_ascii else GERMAN_URL)
                if config.non_ascii and not os.path.exists(log_file):
                    failures.append("the logger wrote no file under the non-ASCII directory")
            elif config.reload:
                failures = []
                for fields in read_messages(out, 2):
                    failures += check(fields, subject, body)
                for fields in read_messages(plain_out, 1):
                    failures += check(fields, subject, body, tls=False)
            else:
                failures = check(read_message(out), subject, body, oauth2=config.oauth2)
                expected = f"ZQ:RKT : CEMail ParseEmailAddress Address: {RECIPIENTS[1]}"
                if not config.zqmail:
                    log = open(log_file, encoding="utf-8").read() if os.path.exists(log_file) else ""
                    if expected not in log:
                        failures.append(f"the log holds {expected!r}: {log!r}")
        finally:
            if config.test_mail:
                for key in (LANGUAGE_KEY, OTHER_KEY):
                    subprocess.run([config.wine, "reg", "delete", key, "/f"], capture_output=True)
            for server in servers:
                server.stdin.close()
                server.terminate()
                server.wait(timeout=30)
    for failure in failures:
        print(f"wine_end_to_end: FAILED: {failure}", file=sys.stderr)
    print(f"wine_end_to_end: {'ok' if not failures else 'failed'}")
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
