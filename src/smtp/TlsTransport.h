// SPDX-License-Identifier: MIT
// The TLS transport on OpenSSL: the client context, and the byte stream that
// runs the client handshake on the connected socket (non-blocking from then on) and then
// carries all traffic. Only TlsTransport.cpp (and TlsNative.h, which holds
// the OpenSSL objects named here) know OpenSSL; the client above them holds a
// context and a transport.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/Platform.h"
#include "smtp/SmtpTransport.h"

// The OpenSSL objects, defined in smtp/TlsNative.h.
struct TlsNativeContext;
struct TlsNativeConnection;

class TlsSessionCache;
// What reading a trust bundle file found, defined in TlsTransport.cpp.
struct TrustBundleReading;

// The client context: the version-flexible client method, TLS 1.2 at the
// least, and the server verified against the system's trusted roots
// (SSL_CERT_FILE and SSL_CERT_DIR select another store).
class TlsClientContext {
public:
    // Raises ERR_TLS when the library cannot be initialised or the context
    // cannot be made.
    static std::unique_ptr<TlsClientContext> Create();
    // The context all clients of the process share, made by Create the first
    // time and again whenever SSL_CERT_FILE or SSL_CERT_DIR, or the stamp
    // (file, size, modification and change time) of the bundle file or
    // certificate directory they name, have changed since. A bundle that
    // changed and reads whole and cleanly is trusted at once, together with
    // the roots in use, and alone once its write has settled; one caught in
    // the middle of a write, or empty before it settled, never replaces the
    // one in use (TrustStoreWatch). No lock is held while it
    // is in use; a failure to make it raises ERR_TLS and leaves the previous
    // one in place.
    static std::shared_ptr<const TlsClientContext> Shared();
    ~TlsClientContext();
    TlsClientContext(const TlsClientContext&) = delete;
    TlsClientContext& operator=(const TlsClientContext&) = delete;

    const TlsNativeContext& Native() const { return *Context; }
    // The sessions its handshakes were given, for resumption with the same
    // server (name and port); it changes while the context is shared, and
    // guards itself.
    TlsSessionCache& Sessions() const { return *SessionCache; }

private:
    // Create with the roots of bundle `file` and the hashed `directories`;
    // `reading` tells what reading the file found (`filePresent`: whether it
    // was there before).
    static std::unique_ptr<TlsClientContext> CreateFrom(const std::string& file,
                                                        const std::string& directories,
                                                        bool filePresent,
                                                        TrustBundleReading* reading);
    explicit TlsClientContext(std::unique_ptr<TlsNativeContext> context);
    std::unique_ptr<TlsNativeContext> Context;
    std::unique_ptr<TlsSessionCache> SessionCache;
};

// The version text of the OpenSSL the library runs with ("OpenSSL 3.0.15 3 Sep 2024").
std::string TlsLibraryVersion();

class TlsTransport final : public SmtpTransport {
public:
    // A new connection object of `context` on `socket`; raises ERR_TLS when
    // none can be made.
    static std::unique_ptr<TlsTransport> Create(const TlsClientContext& context,
                                                platform::SOCKET socket);

    // Owns `connection` and waits on `socket`. A connection that has no BIO
    // yet is bound to `socket` by the handshake; one that has a BIO of its own
    // talks through it.
    TlsTransport(std::unique_ptr<TlsNativeConnection> connection, platform::SOCKET socket);
    ~TlsTransport() override;

    // The client handshake: the certificate must name `serverName` (an IP
    // address, IPv6 also in brackets, is checked as an address and not sent
    // as SNI). The whole handshake must be done by `deadline`. Raises ERR_TLS,
    // ERR_SELECT_FAILED or ERR_SERVER_NOT_RESPONDING; the connection stays
    // this transport's.
    void Handshake(const std::string& serverName, const WaitDeadline& deadline);
    // The same, resuming a session of the context's cache kept for
    // `serverName` and `port` when there is one, and keeping the sessions
    // the server gives this connection there. A full handshake verifies the
    // server as above; a resumed one resumes a session of a full handshake
    // with the same name, port and trusted roots.
    void Handshake(const std::string& serverName, uint16_t port, const WaitDeadline& deadline);

    // True when the handshake resumed an earlier session.
    bool Resumed() const;

    // After the handshake: "TLS: <version>, cipher <name>, server certificate
    // subject <RFC 2253 name>" and CR LF, for the debug output channel.
    std::string Summary() const;

    void Send(const char* data, size_t length, const WaitDeadline& deadline) override;
    // Returns what has arrived until the TLS library holds no more decrypted
    // bytes. Whatever is raised, the buffer holds the bytes appended so far.
    void Receive(char* buffer, size_t capacity, const WaitDeadline& deadline) override;
    bool Encrypted() const override { return true; }

    // What the sessions the server gives this connection are kept under in
    // the context's cache; empty when it neither resumes nor keeps any.
    const std::string& SessionKey() const { return Key; }

private:
    std::unique_ptr<TlsNativeConnection> Connection;
    platform::SOCKET Socket;
    std::string Key;  // empty: sessions are neither resumed nor kept
};
