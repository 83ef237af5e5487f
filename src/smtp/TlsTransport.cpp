// SPDX-License-Identifier: MIT
// The TLS transport on OpenSSL 3: the client context, the client handshake on
// the connected socket (non-blocking from then on), and the TLS send and receive.
//
// Choices made here:
// - OpenSSL is initialised once per process. The system's shared OpenSSL is
//   never cleaned up by us: its process-wide cleanup cannot be undone, and the
//   host may use OpenSSL too. A copy linked into the library (the Windows DLL)
//   is cleaned up when the host unloads the library, after everything the
//   library keeps of it, so that the DLL can be unloaded and loaded again.
// - The connection talks to the socket through a BIO of our own that sends
//   with platform::send (MSG_NOSIGNAL), so a closed peer is an error, never a
//   SIGPIPE in the host.
// - A server that closes the TCP connection without a TLS close alert ("unexpected
//   EOF") is treated exactly as an orderly close (SSL_OP_IGNORE_UNEXPECTED_EOF):
//   Receive then reports ERR_CONNECTION_CLOSED, as on a plain connection.
//   SMTP frames its own replies (the final line), so a cut reply is never
//   taken for a complete one. Writes to a closed connection fail with ERR_TLS.
// - After "want read" a wait is for readability only, after "want write" for
//   writability only, in every loop: waiting for either would wake at once on
//   a writable socket and spin while the server is silent.
// - Clients share one context (TlsClientContext::Shared), so the trusted
//   roots are read once, not for every mail; it is built again when the
//   place they come from, or the bundle there, changes: a bundle read whole
//   joins the roots in use at once and replaces them once its write has
//   settled, one caught in a write never replaces them (TrustStoreWatch). The
//   server's name is set on each connection.
// - The context keeps the sessions servers give (TlsSessionCache), by server
//   name and port, and the next handshake with the same server resumes one,
//   each session once (a TLS 1.3 ticket is for one use), never with early
//   data. Every handshake, resumed ones too, keeps the sessions the server
//   issues on it, so that each mail leaves one for the next. A session is
//   kept only from a connection whose server verified; a
//   context built from other roots starts with no sessions, so a resumed
//   session always stems from a full verification of the same name against
//   the same roots.
#include "smtp/TlsTransport.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "smtp/ECSmtp.h"
#include "smtp/ServerAddresses.h"
#include "smtp/SocketWait.h"
#include "smtp/TlsNative.h"
#include "smtp/TlsSessionCache.h"
#include "smtp/TlsSystemTrust.h"
#include "smtp/TrustStoreWatch.h"

namespace {

// Decrypted bytes are read in pieces of this size and appended to RecvBuf.
constexpr int kTlsChunkSize = 1024;

// The least security level of every client context, whatever the OpenSSL
// build's default: RSA and DH keys of 2048 bits or more, no SHA-1
// signatures. Debian builds with it; upstream's default is 1.
constexpr int kMinimumSecurityLevel = 2;

void ReleaseTlsLibrary();

void StopTlsOnThisThread() { OPENSSL_thread_stop(); }

// OpenSSL's error texts are loaded only when a failure is put into words:
// loading them (thousands of entries) was a tenth of what a process that
// sends one mail spent in OpenSSL before its handshake.
void LoadTlsErrorTexts() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

// The first OpenSSL call of the library. OpenSSL linked into the library
// (the Windows DLL) gets no exit handler: it would be registered with the
// process's exit list and run after the DLL was unloaded. The library cleans
// it up itself when it is unloaded instead.
platform::OnceFlag g_tlsLibraryOnce;
bool g_tlsLibraryInitialised = false;

bool InitialiseTlsLibrary() {
    platform::CallOnce(g_tlsLibraryOnce, [] {
        uint64_t options = 0;
        if (platform::kOwnsTlsLibrary) options |= OPENSSL_INIT_NO_ATEXIT;
        g_tlsLibraryInitialised = OPENSSL_init_ssl(options, nullptr) == 1;
        platform::SetLibraryUnloadHooks(ReleaseTlsLibrary, StopTlsOnThisThread);
    });
    return g_tlsLibraryInitialised;
}

// ---- The socket BIO -------------------------------------------------------------

platform::SOCKET SocketOf(BIO* bio) {
    return static_cast<platform::SOCKET>(reinterpret_cast<intptr_t>(BIO_get_data(bio)));
}

int SocketBioWrite(BIO* bio, const char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int sent = platform::send(SocketOf(bio), data, length, 0);
    if (sent == platform::SOCKET_ERROR && WouldBlock()) {
        BIO_set_retry_write(bio);
    }
    return sent;
}

int SocketBioRead(BIO* bio, char* data, int length) {
    BIO_clear_retry_flags(bio);
    const int received = platform::recv(SocketOf(bio), data, length, 0);
    if (received == platform::SOCKET_ERROR && WouldBlock()) {
        BIO_set_retry_read(bio);
    } else if (received == 0) {
        // OpenSSL asks BIO_eof to tell the end of the stream from a failure.
        BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
    }
    return received;
}

int SocketBioPuts(BIO* bio, const char* text) {
    return SocketBioWrite(bio, text, static_cast<int>(std::strlen(text)));
}

long SocketBioCtrl(BIO* bio, int command, long, void*) {
    switch (command) {
        case BIO_CTRL_FLUSH:
            return 1;
        case BIO_CTRL_EOF:
            return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0 ? 1 : 0;
        default:
            return 0;
    }
}

int SocketBioCreate(BIO* bio) {
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(platform::INVALID_SOCKET)));
    BIO_set_init(bio, 1);
    return 1;
}

// The socket belongs to the client; the BIO never closes it.
int SocketBioDestroy(BIO*) { return 1; }

BIO_METHOD* MakeSocketBioMethod() {
    // OpenSSL hands out type numbers for the life of the process and never
    // takes one back; once they run out, the method goes without a number.
    const int index = BIO_get_new_index();
    const int type = (index > 0 ? index : 0) | BIO_TYPE_SOURCE_SINK;
    BIO_METHOD* m = BIO_meth_new(type, "zq socket");
    if (m != nullptr &&
        (BIO_meth_set_write(m, SocketBioWrite) != 1 || BIO_meth_set_read(m, SocketBioRead) != 1 ||
         BIO_meth_set_puts(m, SocketBioPuts) != 1 || BIO_meth_set_ctrl(m, SocketBioCtrl) != 1 ||
         BIO_meth_set_create(m, SocketBioCreate) != 1 ||
         BIO_meth_set_destroy(m, SocketBioDestroy) != 1)) {
        BIO_meth_free(m);
        m = nullptr;
    }
    return m;
}

// The method table of the socket BIO, made once on first use and freed by
// ReleaseTlsLibrary when the library is unloaded, so that a host that unloads
// and reloads the library does not leak one per load. No static object owns
// it: a static destructor would also run at process exit.
platform::OnceFlag g_socketBioOnce;
BIO_METHOD* g_socketBioMethod = nullptr;

BIO_METHOD* SocketBioMethod() {
    platform::CallOnce(g_socketBioOnce, [] { g_socketBioMethod = MakeSocketBioMethod(); });
    return g_socketBioMethod;
}

// Every connection (and its BIO) is gone by then: each belongs to a client.
void ReleaseSocketBioMethod() {
    BIO_meth_free(g_socketBioMethod);
    g_socketBioMethod = nullptr;
}

// One TLS library call and the condition it reports.
int TlsWrite(SSL* ssl, const char* data, int length, int* condition) {
    ERR_clear_error();
    const int written = SSL_write(ssl, data, length);
    *condition = SSL_get_error(ssl, written);
    return written;
}

int TlsRead(SSL* ssl, char* data, int length, int* condition) {
    ERR_clear_error();
    const int read = SSL_read(ssl, data, length);
    *condition = SSL_get_error(ssl, read);
    return read;
}

void BindToSocket(SSL* ssl, platform::SOCKET socket) {
    // The TLS library's calls are tried first and waited for by the
    // transport: the socket must not block.
    uint32_t nonBlocking = 1;
    if (platform::ioctlsocket(socket, platform::kFionbio, &nonBlocking) != 0) {
        THROW_SMTP(ERR_IOCTL_FAILED, kNoAdditionalInfo);
    }
    BIO_METHOD* method = SocketBioMethod();
    BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
    if (bio == nullptr) {
        THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
    }
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(socket)));
    SSL_set_bio(ssl, bio, bio);  // the connection owns the BIO now
}

// The certificate must name the server: an IP address (IPv4, or IPv6 bare or
// in brackets) is checked as an address (and, as the protocol requires, not
// sent as SNI), any other text as a host name, which is also sent as SNI.
void ExpectServerName(SSL* ssl, const std::string& serverName) {
    const std::string name = ServerLookupName(serverName);
    if (name.empty()) {
        THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
    }
    const uint32_t address = platform::inet_addr(name.c_str());
    if (address != platform::kInaddrNone) {
        const char* dotted = platform::inet_ntoa(platform::IN_ADDR{address});
        if (dotted == nullptr || X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), dotted) != 1) {
            THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
        }
    } else if (name.find(':') != std::string::npos &&
               X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1) {
        // An IPv6 address (OpenSSL reads the text): checked, not sent.
    } else if (SSL_set_tlsext_host_name(ssl, name.c_str()) != 1 ||
               SSL_set1_host(ssl, name.c_str()) != 1) {
        THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
    }
}

// What OpenSSL says of a failed handshake, for the error's additional text:
// the verification result when the server's certificate failed it ("self-
// signed certificate", "hostname mismatch" ...), followed by the system's
// reason when the system refused the chain too; else the reason of the first
// error on OpenSSL's queue; "NULL" when it says nothing.
std::string HandshakeFailureReason(const SSL* ssl, const ServerVerification& server) {
    const long verification = SSL_get_verify_result(ssl);
    if (verification != X509_V_OK) {
        const char* text = X509_verify_cert_error_string(verification);
        if (text != nullptr && *text != '\0') {
            return server.SystemRefusal.empty() ? std::string(text)
                                                : text + ("; " + server.SystemRefusal);
        }
    }
    const unsigned long first = ERR_peek_error();
    if (first == 0) {
        return kNoAdditionalInfo;
    }
    LoadTlsErrorTexts();
    if (const char* reason = ERR_reason_error_string(first)) {
        return reason;
    }
    char text[256];
    ERR_error_string_n(first, text, sizeof text);
    return text;
}

// The platform's own store of trusted roots (Windows' ROOT store; none where
// the default verify paths are the system's), parsed once per process and
// freed by ReleaseTlsLibrary when the library is unloaded, so that a host that
// reloads it does not keep one copy per load.
platform::OnceFlag g_platformRootsOnce;
std::vector<X509*>* g_platformRoots = nullptr;
const std::vector<X509*> g_noPlatformRoots;

const std::vector<X509*>& PlatformRoots() {
    platform::CallOnce(g_platformRootsOnce, [] {
        auto roots = std::make_unique<std::vector<X509*>>();
        for (const std::vector<unsigned char>& der : platform::SystemRootCertificates()) {
            const unsigned char* at = der.data();
            if (X509* certificate = d2i_X509(nullptr, &at, static_cast<long>(der.size()))) {
                roots->push_back(certificate);
            }
        }
        ERR_clear_error();
        g_platformRoots = roots.release();
    });
    return g_platformRoots != nullptr ? *g_platformRoots : g_noPlatformRoots;
}

// A context that took a root holds a reference of its own.
void ReleasePlatformRoots() {
    if (g_platformRoots == nullptr) return;
    for (X509* root : *g_platformRoots) X509_free(root);
    delete g_platformRoots;
    g_platformRoots = nullptr;
}

// As OpenSSL reads them: a variable that is set counts, even when empty. Read
// through the platform layer, which sees the environment as the host has it
// now; OpenSSL's own lookup goes through the C runtime's getenv, which on
// Windows keeps a copy taken at start-up.
std::string VariableOr(const char* variable, const char* fallback) {
    std::string value;
    return platform::GetEnvironmentText(variable, &value) ? value : fallback;
}

// The bundle file and the hashed directory (or list of directories) that
// OpenSSL's default verify paths name: SSL_CERT_FILE and SSL_CERT_DIR, or
// its built-in places.
std::string TrustFile() {
    return VariableOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
}

std::string TrustDirectories() {
    return VariableOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
}

}  // namespace

// What reading the bundle found. OpenSSL's default verify paths drop every
// error of the bundle they read, so a half-written bundle would give a
// context without its roots, unnoticed: the bundle is read here instead,
// once, and what the reading found decides whether the context may serve.
struct TrustBundleReading {
    bool Clean = true;   // parsed without error (a missing file has nothing to give)
    bool Empty = false;  // a file there, but not one certificate in it
};

namespace {

// Adds the certificates and CRLs of PEM bundle `file` to the store as
// OpenSSL's file lookup does (no password asked for, the first one the store
// cannot take ends the loading). The file is opened by OpenSSL with the
// wide-character open on Windows, so it may have any name.
TrustBundleReading LoadBundle(X509_STORE* store, const std::string& file, bool present) {
    TrustBundleReading reading;
    BIO* bio = BIO_new_file(file.c_str(), "r");
    if (bio == nullptr) {
        // Gone since it was stamped, or never there: nothing to read.
        reading.Clean = !present;
        reading.Empty = present;
        return reading;
    }
    static char kNoPassword[] = "";
    STACK_OF(X509_INFO)* items = PEM_X509_INFO_read_bio(bio, nullptr, nullptr, kNoPassword);
    BIO_free(bio);
    reading.Clean = items != nullptr;
    reading.Empty = true;
    for (int i = 0; items != nullptr && i < sk_X509_INFO_num(items); ++i) {
        const X509_INFO* item = sk_X509_INFO_value(items, i);
        if (item->x509 != nullptr) {
            reading.Empty = false;
            if (X509_STORE_add_cert(store, item->x509) != 1) break;
        }
        if (item->crl != nullptr && X509_STORE_add_crl(store, item->crl) != 1) break;
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    return reading;
}

// OpenSSL's default verify paths, with the places named explicitly: the
// bundle as LoadBundle reads it and the hashed directories. A place that is
// missing or unreadable is no failure, as with
// SSL_CTX_set_default_verify_paths.
bool LoadVerifyPaths(SSL_CTX* context, const std::string& file, const std::string& directories,
                     bool filePresent, TrustBundleReading* reading) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    X509_LOOKUP* directory = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
    if (directory == nullptr) return false;
    *reading = LoadBundle(store, file, filePresent);
    X509_LOOKUP_add_dir(directory, directories.c_str(), X509_FILETYPE_PEM);
    ERR_clear_error();
    return true;
}

// A root the store holds already, or one it cannot take, is no reason to fail.
void AddPlatformRoots(SSL_CTX* context) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    for (X509* root : PlatformRoots()) X509_STORE_add_cert(store, root);
    ERR_clear_error();
}

// OpenSSL works out what it needs of a certificate (its extensions, key
// identifiers, hash) the first time it checks one, and keeps it in the
// certificate. The roots of a context are checked by every client that shares
// it, on many threads at once: done here, once, before the context is shared,
// so that no two handshakes fill in the same root at the same time.
void PrepareStoreCertificates(SSL_CTX* context) {
    X509_STORE* store = SSL_CTX_get_cert_store(context);
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (certificate != nullptr) X509_check_purpose(certificate, -1, 0);
    }
    ERR_clear_error();
}

// Adds every certificate and CRL the store of `from` holds to that of `to`,
// which no handshake uses yet. The store of `from` is in use: its list is read
// under its lock, as its own lookups fill it. The certificates were prepared
// before `from` was shared.
void AddTrustOf(SSL_CTX* from, SSL_CTX* to) {
    X509_STORE* source = SSL_CTX_get_cert_store(from);
    X509_STORE* target = SSL_CTX_get_cert_store(to);
    if (X509_STORE_lock(source) != 1) return;
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(source);
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509_OBJECT* object = sk_X509_OBJECT_value(objects, i);
        if (X509* certificate = X509_OBJECT_get0_X509(object)) {
            X509_STORE_add_cert(target, certificate);
        } else if (X509_CRL* crl = X509_OBJECT_get0_X509_CRL(object)) {
            X509_STORE_add_crl(target, crl);
        }
    }
    X509_STORE_unlock(source);
    // One the store holds already is no failure.
    ERR_clear_error();
}

// OpenSSL hands over each session a server gives (in TLS 1.3 after the
// handshake, full or resumed, while a reply is read); the cache keeps a copy
// of it, and the session itself stays OpenSSL's (0). Only a connection that
// keeps sessions, and whose server verified (or whose resumed session stems
// from one that did), keeps one, in the cache of the context it was made in.
int KeepNewSession(SSL* ssl, SSL_SESSION* session) {
    const auto* transport = static_cast<const TlsTransport*>(SSL_get_app_data(ssl));
    const auto* context =
        static_cast<const TlsClientContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    if (transport == nullptr || transport->SessionKey().empty() || context == nullptr ||
        SSL_get_verify_result(ssl) != X509_V_OK) {
        return 0;
    }
    context->Sessions().Put(transport->SessionKey(), session);
    return 0;
}

}  // namespace

// ---- The client context -----------------------------------------------------------

std::unique_ptr<TlsClientContext> TlsClientContext::Create() {
    const std::string file = TrustFile();
    PathStamp stamp;
    const bool present = platform::GetFileStamp(file.c_str(), &stamp.Stamp);
    TrustBundleReading reading;
    return CreateFrom(file, TrustDirectories(), present, &reading);
}

std::unique_ptr<TlsClientContext> TlsClientContext::CreateFrom(const std::string& file,
                                                               const std::string& directories,
                                                               bool filePresent,
                                                               TrustBundleReading* reading) {
    if (!InitialiseTlsLibrary()) {
        THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
    }
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> native(SSL_CTX_new(TLS_client_method()),
                                                             SSL_CTX_free);
    if (!native) {
        THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
    }
    // Raised to the floor, never lowered below a stricter system setting.
    if (SSL_CTX_get_security_level(native.get()) < kMinimumSecurityLevel) {
        SSL_CTX_set_security_level(native.get(), kMinimumSecurityLevel);
    }
    if (!LoadVerifyPaths(native.get(), file, directories, filePresent, reading) ||
        SSL_CTX_set_min_proto_version(native.get(), TLS1_2_VERSION) != 1) {
        THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
    }
    // The system's trusted roots; SSL_CERT_FILE and SSL_CERT_DIR select another store.
    AddPlatformRoots(native.get());
    PrepareStoreCertificates(native.get());
    SSL_CTX_set_verify(native.get(), SSL_VERIFY_PEER, nullptr);
    // A chain that leads to no root OpenSSL holds is the system's to judge.
    VerifyServersWithSystemTrust(native.get());
    SSL_CTX_set_options(native.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Sessions are handed to the callback and kept in the context's own
    // cache, none in OpenSSL's.
    SSL_CTX_set_session_cache_mode(native.get(),
                                   SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(native.get(), KeepNewSession);
    // The allocations come first, so the context is never left without an owner.
    auto owner = std::make_unique<TlsNativeContext>();
    std::unique_ptr<TlsClientContext> context(new TlsClientContext(std::move(owner)));
    context->Context->Ssl = native.release();
    SSL_CTX_set_app_data(context->Context->Ssl, context.get());
    return context;
}

TlsClientContext::TlsClientContext(std::unique_ptr<TlsNativeContext> context)
    : Context(std::move(context)), SessionCache(std::make_unique<TlsSessionCache>()) {}

TlsClientContext::~TlsClientContext() {
    // A connection that outlives its context keeps no more sessions; the
    // sessions go before the context they were made in.
    if (Context->Ssl != nullptr) SSL_CTX_set_app_data(Context->Ssl, nullptr);
    SessionCache.reset();
}

namespace {

PathStamp StampOf(const std::string& path) {
    PathStamp stamp;
    stamp.Present = platform::GetFileStamp(path.c_str(), &stamp.Stamp);
    return stamp;
}

void TakeStamps(TrustSource* source) {
    source->FileStamp = StampOf(source->File);
    // A directory's stamp changes when a certificate is added or removed.
    source->DirectoryStamp = StampOf(source->Directories);
}

// The file and the directory (or list of directories) that OpenSSL's default
// verify paths name, from SSL_CERT_FILE and SSL_CERT_DIR or its built-in
// places, with their stamps.
TrustSource CurrentTrustSource() {
    TrustSource source;
    source.File = TrustFile();
    source.Directories = TrustDirectories();
    TakeStamps(&source);
    return source;
}

// The context every client shares, what its roots were read from, and when
// a new one may take its place. Freed by ReleaseTlsLibrary when the library
// is unloaded: by then no client exists, as each lives in one call.
struct SharedContext {
    platform::Mutex Lock;  // held only to read or replace the fields below
    TrustStoreWatch Watch;
    std::shared_ptr<const TlsClientContext> Context;
};

// How often one mail reads a bundle that it finds in the middle of a write.
constexpr int kTornBundleReadings = 3;

platform::OnceFlag g_sharedContextOnce;
SharedContext* g_sharedContext = nullptr;

SharedContext& TheSharedContext() {
    platform::CallOnce(g_sharedContextOnce, [] { g_sharedContext = new SharedContext; });
    return *g_sharedContext;
}

// Everything the library keeps of OpenSSL, then OpenSSL itself where it is
// the library's own copy: run once, when the library is unloaded.
void ReleaseTlsLibrary() {
    delete g_sharedContext;
    g_sharedContext = nullptr;
    ReleasePlatformRoots();
    ReleaseSocketBioMethod();
    if (platform::kOwnsTlsLibrary) OPENSSL_cleanup();
}

}  // namespace

std::shared_ptr<const TlsClientContext> TlsClientContext::Shared() {
    // OpenSSL first, so that its own clean-up at exit comes after the shared
    // context has been freed.
    if (!InitialiseTlsLibrary()) {
        THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
    }
    SharedContext& shared = TheSharedContext();
    for (int reading = 1;; ++reading) {
        // Stamped before and after the roots are read: a bundle that changed
        // in between was caught in the middle of a write.
        const TrustSource before = CurrentTrustSource();
        {
            std::lock_guard<platform::Mutex> lock(shared.Lock);
            if (shared.Context && !shared.Watch.NeedsRebuild(before, TrustClocks::Now())) {
                return shared.Context;
            }
        }
        // Built without the lock; a failure to make a context at all raises
        // ERR_TLS for this client only and leaves the shared context as it was.
        TrustBundleReading bundle;
        std::unique_ptr<TlsClientContext> fresh =
            CreateFrom(before.File, before.Directories, before.FileStamp.Present, &bundle);
        TrustSource after = before;
        TakeStamps(&after);
        // A write takes milliseconds: a bundle caught in one is read again at
        // once, a few times, before the store as read has to do.
        const bool torn = before != after || !bundle.Clean || bundle.Empty;
        if (torn && reading < kTornBundleReadings) {
            continue;
        }
        std::lock_guard<platform::Mutex> lock(shared.Lock);
        const TrustStoreWatch::Outcome outcome =
            shared.Watch.Judge(before, after, bundle.Clean, bundle.Empty, TrustClocks::Now());
        if (outcome == TrustStoreWatch::Outcome::KeepPrevious && shared.Context) {
            return shared.Context;
        }
        if (outcome == TrustStoreWatch::Outcome::Merge && shared.Context) {
            AddTrustOf(shared.Context->Context->Ssl, fresh->Context->Ssl);
        }
        shared.Context = std::move(fresh);
        return shared.Context;
    }
}

// ---- The transport ------------------------------------------------------------------

std::unique_ptr<TlsTransport> TlsTransport::Create(const TlsClientContext& context,
                                                   platform::SOCKET socket) {
    ERR_clear_error();
    auto connection = std::make_unique<TlsNativeConnection>();
    connection->Ssl = SSL_new(context.Native().Ssl);
    if (connection->Ssl == nullptr) {
        THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
    }
    return std::make_unique<TlsTransport>(std::move(connection), socket);
}

TlsTransport::TlsTransport(std::unique_ptr<TlsNativeConnection> connection, platform::SOCKET socket)
    : Connection(std::move(connection)), Socket(socket) {}

TlsTransport::~TlsTransport() = default;

void TlsTransport::Handshake(const std::string& serverName, uint16_t port,
                             const WaitDeadline& deadline) {
    SSL* ssl = Connection->Ssl;
    const std::string name = ServerLookupName(serverName);
    if (!name.empty()) {
        Key = TlsSessionCache::Key(name, port);
        const auto* context =
            static_cast<const TlsClientContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
        if (context != nullptr) {
            // The connection takes a reference of its own; ours goes here.
            if (const TlsSessionCache::Session session = context->Sessions().Take(Key)) {
                SSL_set_session(ssl, session.get());
            }
        }
    }
    Handshake(serverName, deadline);
}

bool TlsTransport::Resumed() const { return SSL_session_reused(Connection->Ssl) == 1; }

void TlsTransport::Handshake(const std::string& serverName, const WaitDeadline& deadline) {
    SSL* ssl = Connection->Ssl;
    if (SSL_get_rbio(ssl) == nullptr) {
        BindToSocket(ssl, Socket);
    }
    SSL_set_mode(ssl, SSL_MODE_AUTO_RETRY);
    SSL_set_app_data(ssl, this);
    ExpectServerName(ssl, serverName);
    // The system, when it is asked, takes its time from the handshake's.
    ServerVerification server;
    server.Deadline = &deadline;
    const ServerVerificationScope verifying(ssl, &server);

    unsigned wait = 0;  // the first step runs without waiting
    for (;;) {
        if (wait != 0) {
            AwaitSocket(Socket, wait, deadline);
        }
        ERR_clear_error();
        const int result = SSL_connect(ssl);
        const int condition = SSL_get_error(ssl, result);
        if (condition == SSL_ERROR_NONE) {
            break;
        }
        if (condition == SSL_ERROR_WANT_READ) {
            wait = platform::WAIT_READ;
        } else if (condition == SSL_ERROR_WANT_WRITE) {
            wait = platform::WAIT_WRITE;
        } else {
            // A certificate that does not verify or does not name the server ends here.
            THROW_SMTP(ERR_TLS, HandshakeFailureReason(ssl, server));
        }
    }
    if (SSL_get_verify_result(ssl) != X509_V_OK) {
        THROW_SMTP(ERR_TLS, HandshakeFailureReason(ssl, server));
    }
}

namespace {

// The subject of the server's certificate in RFC 2253 form; "(none)" when
// the server sent none.
std::string PeerSubject(SSL* ssl) {
    X509* certificate = SSL_get1_peer_certificate(ssl);
    if (certificate == nullptr) return "(none)";
    std::string subject = "(unreadable)";
    BIO* text = BIO_new(BIO_s_mem());
    if (text != nullptr &&
        X509_NAME_print_ex(text, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) >= 0) {
        char* data = nullptr;
        const long length = BIO_get_mem_data(text, &data);
        if (length >= 0) subject.assign(data, static_cast<size_t>(length));
    }
    BIO_free(text);
    X509_free(certificate);
    return subject;
}

}  // namespace

std::string TlsTransport::Summary() const {
    SSL* ssl = Connection->Ssl;
    const char* cipher = SSL_get_cipher_name(ssl);
    return std::string("TLS: ") + SSL_get_version(ssl) + ", cipher " +
           (cipher != nullptr ? cipher : "(none)") + ", server certificate subject " +
           PeerSubject(ssl) + "\r\n";
}

std::string TlsLibraryVersion() { return OpenSSL_version(OPENSSL_VERSION); }

void TlsTransport::Send(const char* data, size_t length, const WaitDeadline& deadline) {
    SSL* ssl = Connection->Ssl;
    size_t offset = 0;
    // Progress is what reached the socket: a write of many records that
    // waits for room has moved on whenever the socket took some of them.
    BIO* wire = SSL_get_wbio(ssl);
    uint64_t onWire = wire != nullptr ? BIO_number_written(wire) : 0;
    auto noteProgress = [&] {
        const uint64_t now = wire != nullptr ? BIO_number_written(wire) : 0;
        deadline.Sent(static_cast<size_t>(now - onWire));
        onWire = now;
    };
    // Each write is tried first; only what the TLS library wants is waited for.
    unsigned wait = 0;
    while (offset < length) {
        if (wait != 0) {
            AwaitSocket(Socket, wait, deadline);
        }
        // After "want write" the same bytes must be offered again, which this does.
        int condition = SSL_ERROR_NONE;
        const int written = TlsWrite(ssl, data + offset, CallLength(length - offset), &condition);
        noteProgress();
        if (condition == SSL_ERROR_NONE && written > 0) {
            offset += static_cast<size_t>(written);
            wait = 0;
        } else if (condition == SSL_ERROR_WANT_READ) {
            wait = platform::WAIT_READ;
        } else if (condition == SSL_ERROR_WANT_WRITE) {
            wait = platform::WAIT_WRITE;
        } else if (wait == 0) {
            // Judged after a wait, as when the wait came first.
            wait = platform::WAIT_WRITE;
        } else {
            THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
        }
    }
}

void TlsTransport::Receive(char* buffer, size_t capacity, const WaitDeadline& deadline) {
    SSL* ssl = Connection->Ssl;
    const size_t limit = capacity - 1;
    char chunk[kTlsChunkSize];
    size_t received = 0;
    // Whatever is raised, the buffer holds the bytes appended so far as text.
    buffer[received] = '\0';
    unsigned wait = platform::WAIT_READ;
    // Bytes OpenSSL already holds need no wait.
    bool mustWait = SSL_has_pending(ssl) == 0;
    bool done = false;
    while (!done) {
        if (mustWait) {
            AwaitSocket(Socket, wait, deadline);
        }
        mustWait = true;
        for (;;) {
            int condition = SSL_ERROR_NONE;
            const int read = TlsRead(ssl, chunk, kTlsChunkSize, &condition);
            if (condition == SSL_ERROR_NONE && read > 0) {
                const size_t count = static_cast<size_t>(read);
                if (received + count > limit) {
                    char info[128];
                    std::snprintf(info, sizeof info, "reply does not fit RecvBuf (%zu bytes)",
                                  limit);
                    ECSmtp error(ERR_OUT_OF_MEMORY, __LINE__, info);
                    error.Failure().Cause = ZQ_CAUSE_PROTOCOL;
                    throw error;
                }
                if (HoldsNul(chunk, count)) {
                    THROW_SMTP(ERR_UNDEFINED_RESPONSE, "the reply holds a NUL byte");
                }
                std::memcpy(buffer + received, chunk, count);
                received += count;
                buffer[received] = '\0';
                if (SSL_pending(ssl) == 0) {
                    done = true;
                    break;
                }
            } else if (condition == SSL_ERROR_ZERO_RETURN) {
                // An orderly close, or (see above) a close without the alert.
                done = true;
                break;
            } else if (condition == SSL_ERROR_WANT_READ) {
                wait = platform::WAIT_READ;
                break;
            } else if (condition == SSL_ERROR_WANT_WRITE) {
                wait = platform::WAIT_WRITE;
                break;
            } else {
                THROW_SMTP(ERR_TLS, kNoAdditionalInfo);
            }
        }
    }
    if (received == 0) {
        THROW_SMTP(ERR_CONNECTION_CLOSED, kNoAdditionalInfo);
    }
}
