// SPDX-License-Identifier: MIT
// The trusted roots of the Windows ROOT certificate store.

#include "platform/win32/Win32.h"

namespace platform {

namespace {

// Closes the store on every path out.
class SystemStore {
public:
    SystemStore() : store_(::CertOpenSystemStoreW(0, L"ROOT")) {}
    ~SystemStore() {
        if (store_ != nullptr) ::CertCloseStore(store_, 0);
    }
    SystemStore(const SystemStore&) = delete;
    SystemStore& operator=(const SystemStore&) = delete;
    ::HCERTSTORE get() const { return store_; }

private:
    ::HCERTSTORE store_;
};

std::vector<std::vector<unsigned char>> ReadRootStore() {
    std::vector<std::vector<unsigned char>> certificates;
    const SystemStore store;
    if (store.get() == nullptr) return certificates;
    // Each call releases the context it is given, the last one included.
    const ::CERT_CONTEXT* context = nullptr;
    while ((context = ::CertEnumCertificatesInStore(store.get(), context)) != nullptr) {
        if (context->dwCertEncodingType & X509_ASN_ENCODING) {
            certificates.emplace_back(context->pbCertEncoded,
                                      context->pbCertEncoded + context->cbCertEncoded);
        }
    }
    return certificates;
}

}  // namespace

OnceValue<std::vector<std::vector<unsigned char>>> gRootCertificates;

const std::vector<std::vector<unsigned char>>& SystemRootCertificates() {
    return gRootCertificates.Get(ReadRootStore);
}

}  // namespace platform
