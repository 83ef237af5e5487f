# SPDX-License-Identifier: MIT
"""A real SMTP server for the integration tests, built on aiosmtpd.

Listens on 127.0.0.1 (an ephemeral port unless --port names one) in one of
three modes: plain, STARTTLS, or TLS from the first byte. It offers AUTH LOGIN
and PLAIN (aiosmtpd's own) and CRAM-MD5 (below, computed with hmac), accepts
only the login and password given on the command line, and writes every
message it accepts to the output directory before it answers the end of data.
XOAUTH2 and OAUTHBEARER (RFC 7628), when --mechanisms offers them, accept the
one token of --oauth2-token for the login and answer any other with an error
challenge; with a token AUTH lines of up to 12,288 octets are taken (RFC 4954).
With --smtputf8 it offers SMTPUTF8 (RFC 6531).

Output, every value hex-encoded so that any byte survives:
  message-NNNN.txt  one "key value" pair per line:
      mail_from, mail_option (one line per MAIL FROM parameter, in order),
      rcpt (one line per RCPT TO, in order), mechanism and login of
      the session's AUTH (empty when none), password (as received; empty for
      CRAM-MD5, which never shows it), tls (1 or 0), ehlo (the EHLO argument),
      content (the message data as received, dot-unstuffed),
      from_display_name, subject and body_text (the From display name, the
      Subject and the body as the email package decodes them, policy default),
      message_id (one line per Message-ID field the email package finds),
      from_defect (what the email package finds wrong with the From field
      under policy.strict, one line each; none when it is sound),
      from_encoded_words (the From display name decoded as RFC 2047 reads
      it, by email.header, when it is made of encoded words alone; empty
      otherwise: the address parser of the email package keeps the folding
      blanks between adjacent encoded words of a phrase, which RFC 2047
      section 6.2 says a reader drops)
  auth.txt          one line per AUTH attempt: mechanism login password ok|fail
                    (the password empty for CRAM-MD5 and the OAuth mechanisms)
  commands.txt      the mechanism of every AUTH command received, one a line

The first line on standard output is "PORT <n>" once the server listens. It
stops on SIGTERM, and when its standard input reaches end of file (its parent
has gone).

A parent that can give it neither a pipe nor a signal (a Windows program
under Wine, which starts Linux programs but hands them no handle) uses files
and a connection instead: --port-file PATH receives "PORT <n>", "PID <n>" and,
with --watch-connection, "CONTROL <n>" lines, written atomically once the
server listens; with --watch-connection the server takes one connection on
that second port and runs while it is open (the parent closes it, or ends,
which closes it; with no connection within a minute it stops too); --log PATH
takes what the server writes to standard error.

Scripted refusals (--reply STEP=LINE, repeatable) put LINE in place of the
server's own reply at one step: greeting, mail (MAIL FROM), rcpt (RCPT TO),
data (the DATA command, before any data is read) or dot (the end of data; the
message is then not recorded).
"""

import argparse
import asyncio
import base64
import binascii
import hmac
import logging
import os
import secrets
import signal
import socket
import ssl
import sys
import time
import re
from email import policy
from email.header import decode_header
from email.parser import BytesParser

from aiosmtpd.smtp import MISSING, SMTP, AuthResult, syntax

ALL_MECHANISMS = ("LOGIN", "PLAIN", "CRAM-MD5", "XOAUTH2", "OAUTHBEARER")
OAUTH_MECHANISMS = ("XOAUTH2", "OAUTHBEARER")

# RFC 4954 section 4: the AUTH line a server must take, CR LF included.
AUTH_LINE_LIMIT = 12288

# The error challenge of RFC 7628 section 3.2.2, as Google sends it.
OAUTH_ERROR = b'{"status":"401","schemes":"bearer","scope":"https://mail.google.com/"}'
REPLY_STEPS = ("greeting", "mail", "rcpt", "data", "dot")


# A display name of RFC 2047 encoded words and blanks only.
ENCODED_WORDS = re.compile(r"(?:=\?[^?\s]+\?[BbQq]\?[^?\s]*\?=\s*)+")


def from_defects(content):
    """The defects of the From field as a strict reader finds them."""
    try:
        parsed = BytesParser(policy=policy.strict).parsebytes(content)
        header = parsed["From"]
        defects = list(parsed.defects) + (list(header.defects) if header is not None else [])
    except Exception as error:  # policy.strict raises on a defect of the message
        return [f"{type(error).__name__}: {error}"]
    return [f"{type(defect).__name__}: {defect}" for defect in defects]


def from_encoded_words(content):
    """The From display name decoded as RFC 2047 reads it, when it is encoded words alone."""
    raw = BytesParser(policy=policy.compat32).parsebytes(content).get("From", "")
    value = str(raw).replace("\r", "").replace("\n", "")
    name = value[: value.rfind("<")].strip() if "<" in value else ""
    if not ENCODED_WORDS.fullmatch(name):
        return ""
    return "".join(
        part.decode(charset or "ascii") if isinstance(part, bytes) else part
        for part, charset in decode_header(name)
    )


class AuthInfo:
    def __init__(self, mechanism, login, password):
        self.mechanism = mechanism
        self.login = login
        self.password = password


def tls_resumed(server):
    """Whether the connection's TLS handshake resumed an earlier session."""
    transport = server.transport
    ssl_object = transport.get_extra_info("ssl_object") if transport is not None else None
    return ssl_object is not None and ssl_object.session_reused


def hexed(value):
    if isinstance(value, str):
        value = value.encode("utf-8", "surrogateescape")
    return (value or b"").hex()


class Recorder:
    def __init__(self, directory):
        self.directory = directory
        self.count = 0

    def write_atomically(self, name, text):
        final = os.path.join(self.directory, name)
        temporary = final + ".part"
        with open(temporary, "w", encoding="ascii") as out:
            out.write(text)
        os.replace(temporary, final)

    def message(self, server, session, envelope):
        info = session.auth_data if isinstance(session.auth_data, AuthInfo) else None
        content = envelope.original_content or b""
        parsed = BytesParser(policy=policy.default).parsebytes(content)
        try:
            addresses = parsed["From"].addresses if parsed["From"] is not None else ()
            display_name = addresses[0].display_name if addresses else ""
        except Exception:  # a header the package cannot read: no name
            display_name = ""
        try:
            subject = str(parsed["Subject"]) if parsed["Subject"] is not None else ""
        except Exception:
            subject = ""
        try:
            body_text = parsed.get_content()
        except Exception:  # a body the package cannot decode
            body_text = ""
        try:
            message_ids = [str(value) for value in parsed.get_all("Message-ID") or ()]
        except Exception:
            message_ids = []
        lines = [("mail_from", envelope.mail_from or "")]
        lines += [("mail_option", option) for option in envelope.mail_options]
        lines += [("rcpt", rcpt) for rcpt in envelope.rcpt_tos]
        lines += [
            ("mechanism", info.mechanism if info else ""),
            ("login", info.login if info else b""),
            ("password", info.password if info else b""),
            ("tls", "1" if session.ssl is not None or session.tls else "0"),
            ("tls_resumed", "1" if tls_resumed(server) else "0"),
            ("ehlo", session.host_name or ""),
            ("content", content),
            ("from_display_name", display_name),
            ("subject", subject),
            ("body_text", body_text),
        ]
        lines += [("message_id", value) for value in message_ids]
        try:
            defects = from_defects(content)
        except Exception as error:
            defects = [f"{type(error).__name__}: {error}"]
        lines += [("from_defect", defect) for defect in defects]
        try:
            lines.append(("from_encoded_words", from_encoded_words(content)))
        except Exception:  # a field the package cannot read: no name
            lines.append(("from_encoded_words", ""))
        self.count += 1
        text = "".join(f"{key} {hexed(value)}\n" for key, value in lines)
        self.write_atomically(f"message-{self.count:04d}.txt", text)

    def auth_command(self, mechanism):
        with open(os.path.join(self.directory, "commands.txt"), "a", encoding="ascii") as out:
            out.write(f"{hexed(mechanism)}\n")
            out.flush()

    def auth_attempt(self, mechanism, login, password, ok):
        with open(os.path.join(self.directory, "auth.txt"), "a", encoding="ascii") as out:
            out.write(f"{hexed(mechanism)} {hexed(login)} {hexed(password)} "
                      f"{'ok' if ok else 'fail'}\n")
            out.flush()


class Handler:
    def __init__(self, config, recorder):
        self.config = config
        self.recorder = recorder

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if not self.config.offered:
            responses = [r for r in responses if not r.startswith("250-AUTH")]
        if self.config.no_8bitmime:
            responses = [r for r in responses if r != "250-8BITMIME"]
        return responses

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if "mail" in self.config.replies:
            return self.config.replies["mail"]
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if "rcpt" in self.config.replies:
            return self.config.replies["rcpt"]
        if self.config.refuse_rcpt and address == self.config.refuse_rcpt:
            return "550 5.1.1 mailbox unavailable"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        if "dot" in self.config.replies:
            return self.config.replies["dot"]
        self.recorder.message(server, session, envelope)
        return "250 OK message accepted"

    # AUTH CRAM-MD5 (RFC 2195): the client answers "login hex(HMAC-MD5)".
    async def auth_CRAM__MD5(self, server, args):
        if len(args) != 1:
            await server.push("501 5.5.4 CRAM-MD5 takes no initial response")
            return AuthResult(success=False, handled=True)
        challenge = f"<{secrets.randbelow(10**12)}.{int(time.time())}@localhost>".encode()
        answer = await server.challenge_auth(challenge)
        if answer is MISSING:
            return AuthResult(success=False, handled=True)
        login, _, digest = answer.rpartition(b" ")
        expected = hmac.new(self.config.password, challenge, "md5").hexdigest().encode()
        ok = login == self.config.login and hmac.compare_digest(digest, expected)
        self.recorder.auth_attempt("CRAM-MD5", login, b"", ok)
        return AuthResult(success=ok, handled=False,
                          auth_data=AuthInfo("CRAM-MD5", login, b""))


    # OAuth 2.0 bearer tokens: the initial response carries login and token.
    async def auth_XOAUTH2(self, server, args):
        return await self.bearer(server, args, "XOAUTH2", b"")

    async def auth_OAUTHBEARER(self, server, args):
        return await self.bearer(server, args, "OAUTHBEARER", b"\x01")

    async def bearer(self, server, args, mechanism, error_answer):
        if len(args) == 2:
            try:
                message = base64.b64decode(args[1], validate=True)
            except binascii.Error:
                await server.push("501 5.5.2 Can't decode base64")
                return AuthResult(success=False, handled=True)
        else:
            message = await server.challenge_auth(b"")
            if message is MISSING:
                return AuthResult(success=False, handled=True)
        login, token = parse_bearer(mechanism, message)
        ok = bool(self.config.oauth2_token) and login == self.config.login and \
            token == self.config.oauth2_token
        self.recorder.auth_attempt(mechanism, login or b"", b"", ok)
        if not ok:
            # The client's answer to the error challenge ends the exchange.
            answer = await server.challenge_auth(OAUTH_ERROR)
            if answer is MISSING:
                return AuthResult(success=False, handled=True)
            if answer != error_answer:
                await server.push("501 5.5.2 wrong answer to the error challenge")
                return AuthResult(success=False, handled=True)
        return AuthResult(success=ok, handled=False, auth_data=AuthInfo(mechanism, login, b""))


def parse_bearer(mechanism, message):
    """(login, token) of an XOAUTH2 or OAUTHBEARER message; None where malformed."""
    if not message.endswith(b"\x01\x01"):
        return None, None
    fields = message[:-2].split(b"\x01")
    login = None
    if mechanism == "OAUTHBEARER":
        header = fields.pop(0).split(b",")
        if len(header) != 3 or header[0] != b"n" or not header[1].startswith(b"a="):
            return None, None
        login = header[1][2:].replace(b"=2C", b",").replace(b"=3D", b"=")
    pairs = dict(field.split(b"=", 1) for field in fields if b"=" in field)
    if mechanism == "XOAUTH2":
        login = pairs.get(b"user")
    elif b"host" not in pairs or not pairs.get(b"port", b"").isdigit():
        return None, None
    auth = pairs.get(b"auth", b"")
    if not auth.startswith(b"Bearer "):
        return login, None
    return login, auth[len(b"Bearer "):]


class RecordingSMTP(SMTP):
    """Marks sessions that run inside TLS from the first byte, records the
    mechanism of every AUTH command, and sends the scripted replies."""

    def __init__(self, *args, implicit_tls=False, recorder=None, long_auth=False, replies=None,
                 **kwargs):
        super().__init__(*args, **kwargs)
        self.implicit_tls = implicit_tls
        self.recorder = recorder
        if long_auth:
            self.command_size_limits["AUTH"] = AUTH_LINE_LIMIT
        self.replies = replies or {}
        self.greeted = False

    async def smtp_AUTH(self, arg):
        self.recorder.auth_command((arg or "").split(" ")[0])
        await super().smtp_AUTH(arg)

    async def push(self, status):
        # The first line a session sends is its greeting.
        if not self.greeted:
            self.greeted = True
            status = self.replies.get("greeting", status)
        await super().push(status)

    @syntax("DATA")
    async def smtp_DATA(self, arg):
        if "data" in self.replies and self.envelope.rcpt_tos:
            await self.push(self.replies["data"])
            return
        await super().smtp_DATA(arg)

    def _create_session(self):
        session = super()._create_session()
        session.tls = self.implicit_tls
        return session


def write_atomically(path, text):
    temporary = path + ".part"
    with open(temporary, "w", encoding="ascii") as out:
        out.write(text)
    os.replace(temporary, path)


def redirect_stderr(path):
    log = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    os.dup2(log, sys.stderr.fileno())
    os.close(log)


# How long the parent is given to connect to the control port.
CONTROL_WAIT_SECONDS = 60


def watch_connection(loop, host):
    """Listens for the parent's one connection and stops the loop once it
    closes (or never comes); returns the port."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind((host, 0))
    listener.listen(1)
    listener.setblocking(False)
    held = []

    def on_data(connection):
        try:
            data = connection.recv(4096)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if not data:
            loop.stop()

    def on_connection():
        try:
            connection, _ = listener.accept()
        except BlockingIOError:
            return
        loop.remove_reader(listener.fileno())
        listener.close()
        connection.setblocking(False)
        held.append(connection)
        loop.add_reader(connection.fileno(), on_data, connection)

    def give_up():
        if not held:
            loop.stop()

    port = listener.getsockname()[1]
    loop.add_reader(listener.fileno(), on_connection)
    loop.call_later(CONTROL_WAIT_SECONDS, give_up)
    return port


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", choices=("plain", "starttls", "tls"), default="plain")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--login", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--mechanisms", default="LOGIN,PLAIN,CRAM-MD5",
                        help="comma-separated mechanisms to offer; empty: no AUTH")
    parser.add_argument("--auth-required", action="store_true")
    parser.add_argument("--refuse-rcpt", default="",
                        help="a recipient address refused with 550 at RCPT TO")
    parser.add_argument("--no-8bitmime", action="store_true",
                        help="leave 8BITMIME out of the EHLO reply")
    parser.add_argument("--oauth2-token", default="",
                        help="the one token XOAUTH2 and OAUTHBEARER accept (when "
                             "--mechanisms offers them)")
    parser.add_argument("--smtputf8", action="store_true", help="offer SMTPUTF8")
    parser.add_argument("--reply", action="append", default=[], metavar="STEP=LINE",
                        help="LINE replaces the reply at STEP: " + ", ".join(REPLY_STEPS))
    parser.add_argument("--out", required=True)
    parser.add_argument("--port-file", help='"PORT <n>" and "PID <n>" go there too, atomically')
    parser.add_argument("--watch-connection", action="store_true",
                        help="runs while the connection to the CONTROL port is open")
    parser.add_argument("--log", help="standard error goes to this file")
    config = parser.parse_args()
    if config.log:
        redirect_stderr(config.log)
    config.replies = {}
    for scripted in config.reply:
        step, _, line = scripted.partition("=")
        if step not in REPLY_STEPS or not line:
            parser.error(f"--reply needs STEP=LINE with STEP one of {', '.join(REPLY_STEPS)}")
        config.replies[step] = line
    config.login = config.login.encode("utf-8", "surrogateescape")
    config.password = config.password.encode("utf-8", "surrogateescape")
    config.oauth2_token = config.oauth2_token.encode("ascii")
    config.offered = [m for m in config.mechanisms.split(",") if m]
    if config.oauth2_token:
        # The reader's limit bounds every line; a long token needs it raised.
        RecordingSMTP.line_length_limit = AUTH_LINE_LIMIT
    for mechanism in config.offered:
        if mechanism not in ALL_MECHANISMS:
            parser.error(f"unknown mechanism {mechanism}")

    logging.basicConfig(level=logging.WARNING, stream=sys.stderr)
    recorder = Recorder(config.out)
    handler = Handler(config, recorder)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login == config.login and auth_data.password == config.password
        recorder.auth_attempt(mechanism, auth_data.login, auth_data.password, ok)
        return AuthResult(success=ok, handled=False,
                          auth_data=AuthInfo(mechanism, auth_data.login, auth_data.password))

    context = None
    if config.mode != "plain":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(config.cert, config.key)

    excluded = [m for m in ALL_MECHANISMS if m not in config.offered]

    def factory():
        return RecordingSMTP(
            handler,
            hostname="localhost",
            decode_data=False,
            tls_context=context if config.mode == "starttls" else None,
            require_starttls=config.mode == "starttls",
            # With STARTTLS, AUTH is offered only inside TLS; in the other
            # modes it is offered at once (implicit TLS already protects it).
            auth_require_tls=config.mode == "starttls",
            auth_required=config.auth_required,
            auth_exclude_mechanism=excluded,
            authenticator=authenticator,
            implicit_tls=config.mode == "tls",
            recorder=recorder,
            long_auth=bool(config.oauth2_token),
            enable_SMTPUTF8=config.smtputf8,
            replies=config.replies,
        )

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    server = loop.run_until_complete(loop.create_server(
        factory, host=config.host, port=config.port,
        ssl=context if config.mode == "tls" else None))
    port = server.sockets[0].getsockname()[1]

    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)

    def on_stdin():
        if not os.read(sys.stdin.fileno(), 4096):
            loop.stop()

    # Standard input is the parent's pipe unless the connection is watched instead.
    try:
        if not config.watch_connection:
            loop.add_reader(sys.stdin.fileno(), on_stdin)
    except (OSError, ValueError):  # not a pipe (a terminal, /dev/null): no watch
        pass

    told = f"PORT {port}\nPID {os.getpid()}\n"
    if config.watch_connection:
        told += f"CONTROL {watch_connection(loop, config.host)}\n"
    if config.port_file:
        write_atomically(config.port_file, told)
    print(f"PORT {port}", flush=True)
    try:
        loop.run_forever()
    finally:
        server.close()
        loop.run_until_complete(server.wait_closed())
        loop.close()


if __name__ == "__main__":
    main()
