// SPDX-License-Identifier: MIT
// Why the system is asked: on Windows OpenSSL sees the ROOT store as the
// library read it once, while Windows keeps only part of its trusted roots
// there and fetches the rest when its own chain engine first needs them; a
// root added while the host runs is not in that copy either. A chain that
// OpenSSL could not lead to a root is therefore handed to the system, which
// decides whether a root it trusts stands behind it. The system's word
// replaces only that one finding: the server's name, the security level (on
// every certificate of the chain the system built) and TLS 1.2 at least
// still hold as OpenSSL holds them. Where the host chose its own trust
// (SSL_CERT_FILE or SSL_CERT_DIR set), and where the system verifies no
// chains (POSIX), OpenSSL's result stands as it is.
#include "smtp/TlsSystemTrust.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <vector>

#include "platform/Platform.h"
#include "smtp/SocketWait.h"

namespace {

using DerChain = std::vector<std::vector<unsigned char>>;

// The findings of OpenSSL that a root store with more roots could change.
bool AFullerRootStoreCouldHelp(int error) {
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_CERT_UNTRUSTED:
            return true;
        default:
            return false;
    }
}

// Where a connection keeps its ServerVerification during the handshake.
platform::OnceFlag g_indexOnce;
int g_index = -1;

int VerificationIndex() {
    platform::CallOnce(
        g_indexOnce, [] { g_index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr); });
    return g_index;
}

// As OpenSSL reads them: a variable that is set counts, even when empty.
bool HostChoseTrust() {
    std::string unused;
    return platform::GetEnvironmentText(X509_get_default_cert_file_env(), &unused) ||
           platform::GetEnvironmentText(X509_get_default_cert_dir_env(), &unused);
}

bool AppendDer(X509* certificate, DerChain* chain) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return false;
    std::vector<unsigned char> der(static_cast<size_t>(length));
    unsigned char* at = der.data();
    if (i2d_X509(certificate, &at) != length) return false;
    chain->push_back(std::move(der));
    return true;
}

// The server's certificate, then the others it presented.
bool PresentedChain(X509_STORE_CTX* store, DerChain* chain) {
    X509* server = X509_STORE_CTX_get0_cert(store);
    if (server == nullptr || !AppendDer(server, chain)) return false;
    STACK_OF(X509)* presented = X509_STORE_CTX_get0_untrusted(store);
    for (int i = 0; i < sk_X509_num(presented); ++i) {
        X509* certificate = sk_X509_value(presented, i);
        if (X509_cmp(certificate, server) != 0 && !AppendDer(certificate, chain)) return false;
    }
    return true;
}

uint32_t MillisecondsLeft(const WaitDeadline* deadline) {
    if (deadline == nullptr) return 0;
    const platform::TIMEVAL left = deadline->Remaining();
    const int64_t milliseconds = static_cast<int64_t>(left.tv_sec) * 1000 + left.tv_usec / 1000;
    return milliseconds <= 0 ? 0 : static_cast<uint32_t>(milliseconds);
}

using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

Certificate Parse(const std::vector<unsigned char>& der) {
    const unsigned char* at = der.data();
    return Certificate(d2i_X509(nullptr, &at, static_cast<long>(der.size())), X509_free);
}

// OpenSSL's table: the least bits of security of a key and of a signature
// digest at each security level from 1 to 5.
int LeastBitsAt(int level) {
    constexpr int kBits[] = {80, 112, 128, 192, 256};
    if (level <= 0) return 0;
    return kBits[(level > 5 ? 5 : level) - 1];
}

// The server's name as the connection expects it: the host name, or the IP
// address, set by the handshake.
int NameCheck(X509_STORE_CTX* store, X509* server) {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(store);
    if (const char* host = X509_VERIFY_PARAM_get0_host(param, 0)) {
        if (X509_check_host(server, host, 0, X509_VERIFY_PARAM_get_hostflags(param), nullptr) !=
            1) {
            return X509_V_ERR_HOSTNAME_MISMATCH;
        }
    }
    std::unique_ptr<char, void (*)(char*)> address(X509_VERIFY_PARAM_get1_ip_asc(param),
                                                   [](char* text) { OPENSSL_free(text); });
    if (address && X509_check_ip_asc(server, address.get(), 0) != 1) {
        return X509_V_ERR_IP_ADDRESS_MISMATCH;
    }
    return X509_V_OK;
}

// Every key of the chain, and every signature but the root's own, as strong
// as the connection's security level asks, as OpenSSL judges its own chains.
int SecurityLevelCheck(SSL* ssl, const std::vector<Certificate>& chain) {
    const int least = LeastBitsAt(SSL_get_security_level(ssl));
    for (size_t i = 0; i < chain.size(); ++i) {
        EVP_PKEY* key = X509_get0_pubkey(chain[i].get());
        if (key == nullptr || EVP_PKEY_get_security_bits(key) < least) {
            return i == 0 ? X509_V_ERR_EE_KEY_TOO_SMALL : X509_V_ERR_CA_KEY_TOO_SMALL;
        }
        int bits = -1;
        if (i + 1 < chain.size() &&
            (X509_get_signature_info(chain[i].get(), nullptr, nullptr, &bits, nullptr) != 1 ||
             bits < least)) {
            return X509_V_ERR_CA_MD_TOO_WEAK;
        }
    }
    return X509_V_OK;
}

// The library's own checks of a chain the system trusts.
int OwnChecks(SSL* ssl, X509_STORE_CTX* store, const DerChain& built) {
    std::vector<Certificate> chain;
    for (const std::vector<unsigned char>& der : built) {
        chain.push_back(Parse(der));
        if (!chain.back()) return X509_V_ERR_UNSPECIFIED;
    }
    if (chain.empty()) return X509_V_ERR_UNSPECIFIED;
    if (SSL_version(ssl) < TLS1_2_VERSION) return X509_V_ERR_APPLICATION_VERIFICATION;
    const int name = NameCheck(store, chain.front().get());
    return name != X509_V_OK ? name : SecurityLevelCheck(ssl, chain);
}

// In the place of X509_verify_cert for every server chain.
int VerifyServerChain(X509_STORE_CTX* store, void*) {
    ERR_set_mark();
    const int verified = X509_verify_cert(store);
    if (verified > 0 || !AFullerRootStoreCouldHelp(X509_STORE_CTX_get_error(store))) {
        ERR_clear_last_mark();
        return verified;
    }
    auto* ssl =
        static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* verification =
        ssl != nullptr ? static_cast<ServerVerification*>(SSL_get_ex_data(ssl, VerificationIndex()))
                       : nullptr;
    DerChain presented;
    if (verification == nullptr || HostChoseTrust() || !PresentedChain(store, &presented)) {
        ERR_clear_last_mark();
        return verified;
    }
    // A literal address is checked by NameCheck alone: the policy gets no name.
    const char* host = X509_VERIFY_PARAM_get0_host(X509_STORE_CTX_get0_param(store), 0);
    const platform::SystemChainCheck check = platform::VerifyServerChain(
        presented, host != nullptr ? host : "", MillisecondsLeft(verification->Deadline));
    if (check.Verdict != platform::SystemChainVerdict::Trusted) {
        if (check.Verdict == platform::SystemChainVerdict::Refused) {
            verification->SystemRefusal = check.Reason;
        }
        ERR_clear_last_mark();
        return verified;
    }
    const int own = OwnChecks(ssl, store, check.Chain);
    X509_STORE_CTX_set_error(store, own);
    if (own != X509_V_OK) {
        ERR_clear_last_mark();
        return 0;
    }
    // What OpenSSL's own verification queued is no failure any more.
    ERR_pop_to_mark();
    return 1;
}

}  // namespace

void VerifyServersWithSystemTrust(SSL_CTX* context) {
    SSL_CTX_set_cert_verify_callback(context, VerifyServerChain, nullptr);
}

ServerVerificationScope::ServerVerificationScope(SSL* ssl, ServerVerification* verification)
    : ssl_(ssl) {
    SSL_set_ex_data(ssl_, VerificationIndex(), verification);
}

ServerVerificationScope::~ServerVerificationScope() {
    SSL_set_ex_data(ssl_, VerificationIndex(), nullptr);
}
