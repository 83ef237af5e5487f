// SPDX-License-Identifier: MIT
#include "support/TestCertificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/TestSystem.h"

namespace zqtest {
namespace {

// Makes, with OpenSSL, the keys and certificates the TLS tests present and trust, and writes them
// as PEM files into one temporary directory. The constructor builds the directory, a CA and the
// common leaves at once. The RSA and SHA-1 variants are made on first request under a lock and
// cached in function-local statics; those signed by the main CA read it back from its files. Get()
// holds the single instance, whose destructor removes the directory at process exit. Any OpenSSL
// failure ends the process here, so the helpers return no error states.
[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "TestCertificates: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

// Returns its argument, so a creating call can be wrapped in place and its result handed straight
// to an owner; a null never gets past it.
template <typename T>
T* Check(T* made, const char* what) {
    if (made == nullptr) {
        Fail(std::string("OpenSSL could not make ") + what);
    }
    return made;
}

// For OpenSSL calls where exactly 1 means success: 0 and negative results both abort. Calls that
// return a length, such as X509_sign, need their own test.
void CheckOk(int result, const char* what) {
    if (result != 1) {
        Fail(std::string("OpenSSL failed to ") + what);
    }
}

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Certificate = std::unique_ptr<X509, decltype(&X509_free)>;

// A P-256 key: quick to make, accepted by every TLS version OpenSSL offers.
Key MakeKey() { return Key(Check(EVP_EC_gen("P-256"), "a P-256 key"), &EVP_PKEY_free); }

Key MakeRsaKey(int bits) {
    return Key(Check(EVP_RSA_gen(static_cast<unsigned>(bits)), "an RSA key"), &EVP_PKEY_free);
}

// Certificates from one issuer are told apart by serial number, and several leaves here share the
// CA, so each gets 63 random bits.
void SetRandomSerial(X509* certificate) {
    unsigned char bytes[8];
    CheckOk(RAND_bytes(bytes, sizeof bytes), "draw a serial number");
    bytes[0] &= 0x7F;  // positive
    std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(
        Check(BN_bin2bn(bytes, sizeof bytes, nullptr), "a serial number"), &BN_free);
    // X509_get_serialNumber returns the certificate's own field, which is filled in place. The
    // pointer that comes back is that same field, so it must not be freed.
    Check(BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate)), "a serial number");
}

// One extension in the openssl command's configuration syntax, such as
// "critical,CA:TRUE" for basicConstraints.
void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The context is where "hash" finds the subject's public key and "keyid:always" the issuer's
    // key identifier. The certificate must therefore have its key already, and the issuer its
    // subject key identifier.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension =
        Check(X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str()), "an extension");
    // X509_add_ext appends (-1) a copy, so the extension made here is freed in either case, before
    // the result is checked.
    const int added = X509_add_ext(certificate, extension, -1);
    X509_EXTENSION_free(extension);
    CheckOk(added, "add an extension");
}

// A certificate for `commonName` valid for 30 days from now, signed by
// `issuerKey` (`issuer` null: self-signed) with `digest`, with `extensions`
// as (nid, value).
Certificate MakeCertificate(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                            EVP_PKEY* issuerKey,
                            const std::vector<std::pair<int, std::string>>& extensions,
                            const EVP_MD* digest = EVP_sha256()) {
    Certificate certificate(Check(X509_new(), "a certificate"), &X509_free);
    X509* c = certificate.get();
    // Version numbers count from zero: 2 means X.509 v3, the version that allows extensions.
    CheckOk(X509_set_version(c, 2), "set the version");
    SetRandomSerial(c);
    Check(X509_gmtime_adj(X509_getm_notBefore(c), 0), "the start of validity");
    // The offset is in seconds from now: 30 * 24 * 60 * 60 = 2,592,000.
    Check(X509_gmtime_adj(X509_getm_notAfter(c), 30L * 24 * 60 * 60), "the end of validity");
    CheckOk(X509_set_pubkey(c, key), "set the public key");
    // This is the certificate's own name object, not a copy, so adding the CN entry changes the
    // certificate directly. With a null issuer the same name is then copied in as the issuer name.
    X509_NAME* subject = X509_get_subject_name(c);
    CheckOk(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(commonName.c_str()),
                                       -1, -1, 0),
            "set the subject");
    CheckOk(X509_set_issuer_name(c, issuer != nullptr ? X509_get_subject_name(issuer) : subject),
            "set the issuer");
    // Runs after the public key and names are set, because some extension values are computed from
    // them. A self-signed certificate acts as its own issuer.
    for (const auto& [nid, value] : extensions) {
        AddExtension(c, issuer != nullptr ? issuer : c, nid, value);
    }
    // Signing comes last since the signature covers everything set above. X509_sign returns the
    // signature's size, so success is any positive value rather than 1. `issuerKey` is ignored
    // when `issuer` is null.
    if (X509_sign(c, issuer != nullptr ? issuerKey : key, digest) <= 0) {
        Fail("OpenSSL failed to sign a certificate");
    }
    return certificate;
}

void WritePem(const std::string& path, X509* certificate) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), &BIO_free);
    if (out == nullptr || PEM_write_bio_X509(out.get(), certificate) != 1) {
        Fail("cannot write " + path);
    }
}

// With no cipher given the key is written unencrypted, so ReadKey needs no password.
void WritePem(const std::string& path, EVP_PKEY* key) {
    std::unique_ptr<BIO, decltype(&BIO_free)> out(BIO_new_file(path.c_str(), "w"), &BIO_free);
    if (out == nullptr ||
        PEM_write_bio_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        Fail("cannot write " + path);
    }
}

// The constructor's CA objects are gone once it returns, so leaves made later load the CA from
// disk. A file that cannot be opened and one that does not parse both end in Check's abort.
Certificate ReadCertificate(const std::string& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(path.c_str(), "r"), &BIO_free);
    X509* certificate =
        in != nullptr ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr;
    return Certificate(Check(certificate, "the CA certificate from its file"), &X509_free);
}

Key ReadKey(const std::string& path) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(path.c_str(), "r"), &BIO_free);
    EVP_PKEY* key =
        in != nullptr ? PEM_read_bio_PrivateKey(in.get(), nullptr, nullptr, nullptr) : nullptr;
    return Key(Check(key, "the CA key from its file"), &EVP_PKEY_free);
}

// A leaf for `altNames` on `key`, signed by the CA, written as `name`.pem and `name`.key.
CertificatePair WriteSignedLeaf(const std::string& directory, const std::string& name,
                                EVP_PKEY* key, const std::string& commonName,
                                const std::string& altNames, X509* ca, EVP_PKEY* caKey,
                                const EVP_MD* digest = EVP_sha256()) {
    // Plain concatenation: `directory` must end with a slash.
    CertificatePair pair{directory + name + ".pem", directory + name + ".key"};
    const Certificate leaf = MakeCertificate(key, commonName, ca, caKey,
                                             {{NID_basic_constraints, "critical,CA:FALSE"},
                                              {NID_key_usage, "critical,digitalSignature"},
                                              {NID_ext_key_usage, "serverAuth"},
                                              {NID_subject_alt_name, altNames},
                                              {NID_subject_key_identifier, "hash"},
                                              {NID_authority_key_identifier, "keyid:always"}},
                                             digest);
    WritePem(pair.keyFile, key);
    WritePem(pair.certFile, leaf.get());
    return pair;
}

// A new directory of this process's own under the temporary directory.
std::string MakeTemporaryDirectory() {
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    // Six random bytes give twelve hex digits. create_directory returns false for a name that
    // already exists, so a directory made by another process is never adopted; the loop draws a
    // new name instead, up to 100 times.
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char bytes[6];
        CheckOk(RAND_bytes(bytes, sizeof bytes), "draw a directory name");
        std::string name = "zq-certs-";
        for (unsigned char b : bytes) {
            name += "0123456789abcdef"[b >> 4];
            name += "0123456789abcdef"[b & 0xF];
        }
        std::error_code error;
        if (std::filesystem::create_directory(base / name, error)) {
            return (base / name).string();
        }
    }
    Fail("cannot make a temporary directory");
}

}  // namespace

TestCertificates::TestCertificates() {
    directory_ = MakeTemporaryDirectory();
    const std::string d = directory_ + "/";

    const Key caKey = MakeKey();
    const Certificate ca = MakeCertificate(caKey.get(), "ZQEmail Test CA", nullptr, nullptr,
                                           {{NID_basic_constraints, "critical,CA:TRUE"},
                                            {NID_key_usage, "critical,keyCertSign,cRLSign"},
                                            {NID_subject_key_identifier, "hash"}});
    caFile_ = d + "ca.pem";
    WritePem(caFile_, ca.get());
    // The CA key is kept on disk too, for RsaServer and Sha1Server to sign with later.
    caKeyFile_ = d + "ca.key";
    WritePem(caKeyFile_, caKey.get());

    // A leaf signed by the CA for the names in `altNames`.
    auto signedLeaf = [&](const std::string& name, const std::string& commonName,
                          const std::string& altNames) {
        const Key key = MakeKey();
        return WriteSignedLeaf(d, name, key.get(), commonName, altNames, ca.get(), caKey.get());
    };

    server_ = signedLeaf("server", "localhost", "DNS:localhost,IP:127.0.0.1,IP:::1");
    otherHost_ = signedLeaf("other", OtherHostName(), std::string("DNS:") + OtherHostName());

    selfSigned_ = {d + "self.pem", d + "self.key"};
    const Key selfKey = MakeKey();
    const Certificate self =
        MakeCertificate(selfKey.get(), "localhost", nullptr, nullptr,
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:::1"},
                         {NID_subject_key_identifier, "hash"}});
    WritePem(selfSigned_.keyFile, selfKey.get());
    WritePem(selfSigned_.certFile, self.get());

    // TrustTestCa points SSL_CERT_DIR here; it must stay empty.
    std::filesystem::create_directory(d + "empty");
}

// Leaves made on demand lie in the same directory and go with it. The error_code overload keeps a
// failed removal from throwing out of the destructor.
TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

// The lock is held while the key is generated, so a second thread asking for the same size waits
// instead of writing the same files. References into a std::map survive later insertions, so a
// pair returned for 2048 bits stays valid after 3072 is added.
const CertificatePair& TestCertificates::RsaServer(int bits) const {
    static std::mutex lock;
    static std::map<int, CertificatePair> made;
    std::lock_guard<std::mutex> guard(lock);
    auto found = made.find(bits);
    if (found == made.end()) {
        const Certificate ca = ReadCertificate(caFile_);
        const Key caKey = ReadKey(caKeyFile_);
        const Key key = MakeRsaKey(bits);
        found =
            made.emplace(bits, WriteSignedLeaf(directory_ + "/", "rsa" + std::to_string(bits),
                                               key.get(), "localhost", "DNS:localhost,IP:127.0.0.1",
                                               ca.get(), caKey.get()))
                .first;
    }
    return found->second;
}

// Only this leaf's signature uses SHA-1; the CA's own remains SHA-256. The value is set once and
// never replaced, so the returned reference stays good.
const CertificatePair& TestCertificates::Sha1Server() const {
    static std::mutex lock;
    static std::optional<CertificatePair> made;
    std::lock_guard<std::mutex> guard(lock);
    if (!made) {
        const Certificate ca = ReadCertificate(caFile_);
        const Key caKey = ReadKey(caKeyFile_);
        const Key key = MakeRsaKey(2048);
        made = WriteSignedLeaf(directory_ + "/", "sha1", key.get(), "localhost",
                               "DNS:localhost,IP:127.0.0.1", ca.get(), caKey.get(), EVP_sha1());
    }
    return *made;
}

// `bits` sizes only the CA key; the server key is 2048 bits whatever is asked. For 3072 the files
// are ca-rsa3072.pem and ca-rsa3072-server.pem and .key. The CA key itself is not saved, so
// nothing more can be signed by this CA later.
const TestCertificates::OtherCa& TestCertificates::RsaCa(int bits) const {
    static std::mutex lock;
    static std::map<int, OtherCa> made;
    std::lock_guard<std::mutex> guard(lock);
    auto found = made.find(bits);
    if (found == made.end()) {
        const std::string name = "ca-rsa" + std::to_string(bits);
        const Key caKey = MakeRsaKey(bits);
        const Certificate ca =
            MakeCertificate(caKey.get(), "ZQEmail Test CA " + name, nullptr, nullptr,
                            {{NID_basic_constraints, "critical,CA:TRUE"},
                             {NID_key_usage, "critical,keyCertSign,cRLSign"},
                             {NID_subject_key_identifier, "hash"}});
        OtherCa other;
        other.caFile = directory_ + "/" + name + ".pem";
        WritePem(other.caFile, ca.get());
        const Key key = MakeRsaKey(2048);
        other.server = WriteSignedLeaf(directory_ + "/", name + "-server", key.get(), "localhost",
                                       "DNS:localhost,IP:127.0.0.1", ca.get(), caKey.get());
        found = made.emplace(bits, other).first;
    }
    return found->second;
}

const TestCertificates& TestCertificates::Get() {
    static const TestCertificates certificates;
    return certificates;
}

// Both variables are needed: with only the file set, OpenSSL would still look in its default
// certificate directory.
void TrustTestCa() {
    const TestCertificates& certs = TestCertificates::Get();
    sys::SetEnvironment("SSL_CERT_FILE", certs.CaFile().c_str());
    sys::SetEnvironment("SSL_CERT_DIR", (certs.Directory() + "/empty").c_str());
}

// The flags tell an unset variable from one set to an empty text. Old values are copied before
// TrustTestCa runs, as changing the environment may invalidate what getenv returned.
ScopedTrustTestCa::ScopedTrustTestCa() {
    if (const char* file = std::getenv("SSL_CERT_FILE")) {
        hadFile_ = true;
        oldFile_ = file;
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR")) {
        hadDir_ = true;
        oldDir_ = dir;
    }
    TrustTestCa();
}

// Null removes a variable that was not set before. Nested objects must end in reverse order of
// creation, or an outer value is restored too early.
ScopedTrustTestCa::~ScopedTrustTestCa() {
    sys::SetEnvironment("SSL_CERT_FILE", hadFile_ ? oldFile_.c_str() : nullptr);
    sys::SetEnvironment("SSL_CERT_DIR", hadDir_ ? oldDir_.c_str() : nullptr);
}

}  // namespace zqtest
