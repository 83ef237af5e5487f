// SPDX-License-Identifier: MIT
// Certificates made at test time with OpenSSL's own functions, in a temporary
// directory that is removed when the process ends: a test CA, a server
// certificate for "localhost", 127.0.0.1 and ::1 signed by it, a self-signed
// certificate for the same names, and a CA-signed certificate for another
// host name. A client trusts the CA when SSL_CERT_FILE points at CaFile().
#pragma once

#include <string>

namespace zqtest {

struct CertificatePair {
    std::string certFile;  // PEM certificate
    std::string keyFile;   // PEM private key, unencrypted
};

class TestCertificates {
public:
    // Made once per process, at the first call (thread-safe). A failure
    // aborts the test program with a message.
    static const TestCertificates& Get();

    const std::string& Directory() const { return directory_; }
    // The CA certificate (PEM) that signed Server() and OtherHost().
    const std::string& CaFile() const { return caFile_; }
    // DNS name "localhost" and IP addresses 127.0.0.1 and ::1, signed by the CA.
    const CertificatePair& Server() const { return server_; }
    // The same names, signed by its own key: no trusted chain.
    const CertificatePair& SelfSigned() const { return selfSigned_; }
    // Signed by the CA, but only for OtherHostName().
    const CertificatePair& OtherHost() const { return otherHost_; }
    static const char* OtherHostName() { return "other.zqemail.invalid"; }
    // The names of Server() on an RSA key of `bits` bits, signed by the CA;
    // made at the first call for each size (thread-safe).
    const CertificatePair& RsaServer(int bits) const;
    // The names of Server() on a 2048-bit RSA key, signed by the CA with
    // SHA-1; made at the first call (thread-safe).
    const CertificatePair& Sha1Server() const;
    // A CA of its own on an RSA key of `bits` bits, and a certificate it
    // signs for the names of Server() on a 2048-bit key; made at the first
    // call for each size (thread-safe).
    struct OtherCa {
        std::string caFile;  // PEM certificate of the CA
        CertificatePair server;
    };
    const OtherCa& RsaCa(int bits) const;

    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

private:
    TestCertificates();

    std::string directory_;
    std::string caFile_;
    std::string caKeyFile_;
    CertificatePair server_;
    CertificatePair selfSigned_;
    CertificatePair otherHost_;
};

// Points SSL_CERT_FILE at the test CA and SSL_CERT_DIR at an empty directory
// for the whole process, so that the TLS client trusts only the test CA.
// Call before any client creates its TLS context; idempotent.
void TrustTestCa();

// The same for the lifetime of the object; restores the previous values after.
class ScopedTrustTestCa {
public:
    ScopedTrustTestCa();
    ~ScopedTrustTestCa();
    ScopedTrustTestCa(const ScopedTrustTestCa&) = delete;
    ScopedTrustTestCa& operator=(const ScopedTrustTestCa&) = delete;

private:
    bool hadFile_ = false;
    bool hadDir_ = false;
    std::string oldFile_;
    std::string oldDir_;
};

}  // namespace zqtest
