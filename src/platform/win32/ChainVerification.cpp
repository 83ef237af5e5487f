// SPDX-License-Identifier: MIT
// A server's chain verified by the Windows chain engine, which trusts what
// Windows trusts: the roots of the ROOT store as it is now, and those it
// fetches when it first needs them (automatic root update), which the ROOT
// store does not hold until then.
//
// Measured on Wine 8.0, and handled here: its default engine keeps the ROOT
// store it first read (an engine made for the call sees a root added later);
// its SSL policy reports no error for a chain whose root it cannot find (the
// chain's own trust status must be clean too); it never matches an IP
// address (the caller checks an address; the policy then gets no name).

// The chain parameters' time-out of a retrieval comes with the extra fields.
#define CERT_CHAIN_PARA_HAS_EXTRA_FIELDS
#include <cstddef>
#include <cstdio>

#include "platform/win32/Win32.h"

namespace platform {

namespace {

// The engine's configuration as every Windows version since XP takes it: the
// fields before the exclusive roots (Wine takes no other size but the full
// one of its own headers, which may differ from this compiler's).
constexpr DWORD kEngineConfigBytes =
    offsetof(::CERT_CHAIN_ENGINE_CONFIG, CycleDetectionModulus) + sizeof(DWORD);

// The server authentication purpose the chain must be valid for.
char kServerAuthUsage[] = szOID_PKIX_KP_SERVER_AUTH;

struct TrustErrorName {
    DWORD bit;
    const char* name;
};

// The chain's trust status bits that refuse it, by their names in the
// Windows documentation.
constexpr TrustErrorName kTrustErrorNames[] = {
    {CERT_TRUST_IS_NOT_TIME_VALID, "CERT_TRUST_IS_NOT_TIME_VALID"},
    {CERT_TRUST_IS_REVOKED, "CERT_TRUST_IS_REVOKED"},
    {CERT_TRUST_IS_NOT_SIGNATURE_VALID, "CERT_TRUST_IS_NOT_SIGNATURE_VALID"},
    {CERT_TRUST_IS_NOT_VALID_FOR_USAGE, "CERT_TRUST_IS_NOT_VALID_FOR_USAGE"},
    {CERT_TRUST_IS_UNTRUSTED_ROOT, "CERT_TRUST_IS_UNTRUSTED_ROOT"},
    {CERT_TRUST_REVOCATION_STATUS_UNKNOWN, "CERT_TRUST_REVOCATION_STATUS_UNKNOWN"},
    {CERT_TRUST_IS_CYCLIC, "CERT_TRUST_IS_CYCLIC"},
    {CERT_TRUST_INVALID_EXTENSION, "CERT_TRUST_INVALID_EXTENSION"},
    {CERT_TRUST_INVALID_POLICY_CONSTRAINTS, "CERT_TRUST_INVALID_POLICY_CONSTRAINTS"},
    {CERT_TRUST_INVALID_BASIC_CONSTRAINTS, "CERT_TRUST_INVALID_BASIC_CONSTRAINTS"},
    {CERT_TRUST_INVALID_NAME_CONSTRAINTS, "CERT_TRUST_INVALID_NAME_CONSTRAINTS"},
    {CERT_TRUST_IS_PARTIAL_CHAIN, "CERT_TRUST_IS_PARTIAL_CHAIN"},
    {CERT_TRUST_HAS_WEAK_SIGNATURE, "CERT_TRUST_HAS_WEAK_SIGNATURE"},
    {CERT_TRUST_IS_EXPLICIT_DISTRUST, "CERT_TRUST_IS_EXPLICIT_DISTRUST"},
    {CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT, "CERT_TRUST_HAS_NOT_SUPPORTED_CRITICAL_EXT"},
};

struct PolicyErrorName {
    DWORD error;
    const char* name;
};

// The SSL policy's errors a server chain meets.
constexpr PolicyErrorName kPolicyErrorNames[] = {
    {static_cast<DWORD>(CERT_E_UNTRUSTEDROOT), "CERT_E_UNTRUSTEDROOT"},
    {static_cast<DWORD>(CERT_E_CHAINING), "CERT_E_CHAINING"},
    {static_cast<DWORD>(CERT_E_EXPIRED), "CERT_E_EXPIRED"},
    {static_cast<DWORD>(CERT_E_CN_NO_MATCH), "CERT_E_CN_NO_MATCH"},
    {static_cast<DWORD>(CERT_E_WRONG_USAGE), "CERT_E_WRONG_USAGE"},
    {static_cast<DWORD>(CERT_E_REVOKED), "CERT_E_REVOKED"},
    {static_cast<DWORD>(CRYPT_E_REVOKED), "CRYPT_E_REVOKED"},
    {static_cast<DWORD>(TRUST_E_CERT_SIGNATURE), "TRUST_E_CERT_SIGNATURE"},
    {static_cast<DWORD>(CERT_E_ROLE), "CERT_E_ROLE"},
    {static_cast<DWORD>(TRUST_E_BASIC_CONSTRAINTS), "TRUST_E_BASIC_CONSTRAINTS"},
};

std::string Hex(DWORD value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

std::string TrustErrorText(DWORD status) {
    std::string text;
    DWORD named = 0;
    for (const TrustErrorName& entry : kTrustErrorNames) {
        if ((status & entry.bit) == 0) continue;
        named |= entry.bit;
        text += (text.empty() ? "" : ", ") + std::string(entry.name);
    }
    if ((status & ~named) != 0) text += (text.empty() ? "" : ", ") + Hex(status & ~named);
    return text;
}

std::string PolicyErrorText(DWORD error) {
    for (const PolicyErrorName& entry : kPolicyErrorNames) {
        if (entry.error == error) return entry.name;
    }
    return Hex(error);
}

SystemChainCheck Refused(std::string reason) {
    SystemChainCheck check;
    check.Verdict = SystemChainVerdict::Refused;
    check.Reason = "Windows refused the chain: " + reason;
    return check;
}

// The owners of what the check makes, each released on every path out.
struct MemoryStore {
    ::HCERTSTORE store = ::CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    ~MemoryStore() {
        if (store != nullptr) ::CertCloseStore(store, 0);
    }
};

struct CertificateContext {
    ::PCCERT_CONTEXT context = nullptr;
    ~CertificateContext() {
        if (context != nullptr) ::CertFreeCertificateContext(context);
    }
};

struct ChainEngine {
    ::HCERTCHAINENGINE engine = nullptr;
    ~ChainEngine() {
        if (engine != nullptr) ::CertFreeCertificateChainEngine(engine);
    }
};

struct ChainContext {
    ::PCCERT_CHAIN_CONTEXT chain = nullptr;
    ~ChainContext() {
        if (chain != nullptr) ::CertFreeCertificateChain(chain);
    }
};

bool AddToStore(::HCERTSTORE store, const std::vector<unsigned char>& der,
                ::PCCERT_CONTEXT* added) {
    return ::CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                              der.data(), static_cast<DWORD>(der.size()),
                                              CERT_STORE_ADD_ALWAYS, added) != FALSE;
}

// The SSL policy for a server, with the DNS name when there is one.
DWORD PolicyError(::PCCERT_CHAIN_CONTEXT chain, const std::string& hostName) {
    std::u16string name = win32::Utf8ToUtf16(hostName);
    ::SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
    ssl.cbSize = sizeof ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = hostName.empty() ? nullptr : win32::Wide(&name[0]);
    ::CERT_CHAIN_POLICY_PARA policy{};
    policy.cbSize = sizeof policy;
    policy.pvExtraPolicyPara = &ssl;
    ::CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof status;
    if (!::CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
        return ::GetLastError() != 0 ? ::GetLastError() : static_cast<DWORD>(E_FAIL);
    }
    return status.dwError;
}

}  // namespace

SystemChainCheck VerifyServerChain(const std::vector<std::vector<unsigned char>>& presented,
                                   const std::string& hostName, uint32_t timeoutMilliseconds) {
    if (presented.empty()) return Refused("no certificate");
    // The intermediates the server sent, where the engine looks for issuers
    // beside the system's stores.
    const MemoryStore extra;
    CertificateContext server;
    if (extra.store == nullptr || !AddToStore(extra.store, presented[0], &server.context)) {
        return Refused("the certificate cannot be read (" + Hex(::GetLastError()) + ")");
    }
    for (size_t i = 1; i < presented.size(); ++i) AddToStore(extra.store, presented[i], nullptr);

    ::CERT_CHAIN_ENGINE_CONFIG config{};
    config.cbSize = kEngineConfigBytes;
    config.dwUrlRetrievalTimeout = timeoutMilliseconds;
    ChainEngine engine;
    if (!::CertCreateCertificateChainEngine(&config, &engine.engine)) {
        return Refused("no chain engine (" + Hex(::GetLastError()) + ")");
    }

    ::CERT_CHAIN_PARA parameters{};
    parameters.cbSize = sizeof parameters;
    parameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    char* usages[] = {kServerAuthUsage};
    parameters.RequestedUsage.Usage.cUsageIdentifier = 1;
    parameters.RequestedUsage.Usage.rgpszUsageIdentifier = usages;
    parameters.dwUrlRetrievalTimeout = timeoutMilliseconds;
    // With no time left nothing is fetched: what the system has cached decides.
    const DWORD flags = timeoutMilliseconds == 0 ? CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL : 0;
    ChainContext chain;
    if (!::CertGetCertificateChain(engine.engine, server.context, nullptr, extra.store, &parameters,
                                   flags, nullptr, &chain.chain)) {
        return Refused("no chain (" + Hex(::GetLastError()) + ")");
    }
    const DWORD trust = chain.chain->TrustStatus.dwErrorStatus;
    if (trust != CERT_TRUST_NO_ERROR) return Refused(TrustErrorText(trust));
    const DWORD policy = PolicyError(chain.chain, hostName);
    if (policy != 0) return Refused(PolicyErrorText(policy));
    if (chain.chain->cChain == 0) return Refused("an empty chain");

    SystemChainCheck check;
    check.Verdict = SystemChainVerdict::Trusted;
    const ::CERT_SIMPLE_CHAIN* simple = chain.chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const ::CERT_CONTEXT* element = simple->rgpElement[i]->pCertContext;
        check.Chain.emplace_back(element->pbCertEncoded,
                                 element->pbCertEncoded + element->cbCertEncoded);
    }
    return check;
}

}  // namespace platform
