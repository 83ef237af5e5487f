#include "support/TestCertificates.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace zqtest {
namespace {

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "TestCertificates: %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void Run(const std::string& command) {
    // The openssl command is chatty on stderr; keep it for failures only.
    const std::string full = command + " >/dev/null 2>&1";
    if (std::system(full.c_str()) != 0) {
        // Once more with its output, so the reason shows in the test log.
        const int again = std::system(command.c_str());
        (void)again;
        Fail("command failed: " + command);
    }
}

void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    if (!out) {
        Fail("cannot write " + path);
    }
}

std::string Quote(const std::string& path) { return "'" + path + "'"; }

// A P-256 key: quick to make, accepted by every TLS version OpenSSL offers.
void MakeKey(const std::string& keyFile) {
    Run("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + Quote(keyFile));
}

}  // namespace

TestCertificates::TestCertificates() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zq-certs-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        Fail("mkdtemp failed");
    }
    directory_ = pattern;
    const std::string d = directory_ + "/";

    caFile_ = d + "ca.pem";
    const std::string caKey = d + "ca.key";
    MakeKey(caKey);
    Run("openssl req -x509 -new -key " + Quote(caKey) + " -out " + Quote(caFile_) +
        " -days 30 -subj '/CN=ZQEmail Test CA'"
        " -addext 'basicConstraints=critical,CA:TRUE'"
        " -addext 'keyUsage=critical,keyCertSign,cRLSign'");

    // A leaf signed by the CA for the names in `altNames`.
    auto signedLeaf = [&](const std::string& name, const std::string& commonName,
                          const std::string& altNames) {
        CertificatePair pair{d + name + ".pem", d + name + ".key"};
        const std::string csr = d + name + ".csr";
        const std::string ext = d + name + ".ext";
        MakeKey(pair.keyFile);
        Run("openssl req -new -key " + Quote(pair.keyFile) + " -out " + Quote(csr) +
            " -subj '/CN=" + commonName + "'");
        WriteFile(ext,
                  "basicConstraints=critical,CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n"
                  "subjectAltName=" +
                      altNames + "\n");
        Run("openssl x509 -req -in " + Quote(csr) + " -CA " + Quote(caFile_) + " -CAkey " +
            Quote(caKey) + " -CAcreateserial -days 30 -extfile " + Quote(ext) + " -out " +
            Quote(pair.certFile));
        return pair;
    };

    server_ = signedLeaf("server", "localhost", "DNS:localhost,IP:127.0.0.1");
    otherHost_ = signedLeaf("other", OtherHostName(), std::string("DNS:") + OtherHostName());

    selfSigned_ = {d + "self.pem", d + "self.key"};
    MakeKey(selfSigned_.keyFile);
    Run("openssl req -x509 -new -key " + Quote(selfSigned_.keyFile) + " -out " +
        Quote(selfSigned_.certFile) +
        " -days 30 -subj '/CN=localhost' -addext 'subjectAltName=DNS:localhost,IP:127.0.0.1'");

    std::filesystem::create_directory(d + "empty");
}

TestCertificates::~TestCertificates() {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

const TestCertificates& TestCertificates::Get() {
    static const TestCertificates certificates;
    return certificates;
}

void TrustTestCa() {
    const TestCertificates& certs = TestCertificates::Get();
    setenv("SSL_CERT_FILE", certs.CaFile().c_str(), 1);
    setenv("SSL_CERT_DIR", (certs.Directory() + "/empty").c_str(), 1);
}

ScopedTrustTestCa::ScopedTrustTestCa() {
    if (const char* file = getenv("SSL_CERT_FILE")) {
        hadFile_ = true;
        oldFile_ = file;
    }
    if (const char* dir = getenv("SSL_CERT_DIR")) {
        hadDir_ = true;
        oldDir_ = dir;
    }
    TrustTestCa();
}

ScopedTrustTestCa::~ScopedTrustTestCa() {
    if (hadFile_) {
        setenv("SSL_CERT_FILE", oldFile_.c_str(), 1);
    } else {
        unsetenv("SSL_CERT_FILE");
    }
    if (hadDir_) {
        setenv("SSL_CERT_DIR", oldDir_.c_str(), 1);
    } else {
        unsetenv("SSL_CERT_DIR");
    }
}

}  // namespace zqtest
