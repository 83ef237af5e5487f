// SPDX-License-Identifier: MIT
// Fuzz target for the Subject field of the message header: the input is the
// subject as the mail service hands it over (UTF-8, any bytes). Every line of
// the header holds at most 998 octets, and the field, unfolded (its CR LF
// removed) or, when carried as encoded words, decoded, gives the subject
// back. Build and run: see tests/fuzz/CMakeLists.txt.
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "smtp/ECSmtp.h"
#include "smtp/MessageComposer.h"

namespace {

[[noreturn]] void Fault(const char* what) {
    std::fprintf(stderr, "fuzz fault: %s\n", what);
    std::abort();
}

MessageComposer& Client() {
    static const std::unique_ptr<MessageComposer> client = [] {
        auto made = std::make_unique<MessageComposer>();
        made->SetFromAddress("backup@example.test");
        made->SetFromName("Backup");
        made->PushTo("admin@example.test");
        return made;
    }();
    return *client;
}

std::string Base64Decoded(const std::string& text) {
    if (text.size() % 4 != 0) Fault("an encoded word whose Base64 is cut");
    std::string out(text.size() / 4 * 3, '\0');
    const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                       reinterpret_cast<const unsigned char*>(text.data()),
                                       static_cast<int>(text.size()));
    if (length < 0) Fault("an encoded word that is not Base64");
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    out.resize(static_cast<size_t>(length) - padding);
    return out;
}

// The field's text after "Subject: " as encoded words joined by CR LF and a
// blank, decoded; false when it is not in that form.
bool DecodeEncodedWords(const std::string& words, std::string* decoded) {
    const std::string open = "=?utf-8?B?";
    size_t at = 0;
    while (at < words.size()) {
        if (words.compare(at, open.size(), open) != 0) return false;
        const size_t close = words.find("?=", at + open.size());
        if (close == std::string::npos) return false;
        *decoded += Base64Decoded(words.substr(at + open.size(), close - at - open.size()));
        at = close + 2;
        if (at == words.size()) break;
        if (words.compare(at, 3, "\r\n ") != 0) return false;
        at += 3;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MessageComposer& client = Client();
    client.SetSubjectText(std::string(reinterpret_cast<const char*>(data), size));
    const std::string& subject = client.GetSubjectText();
    std::string header;
    try {
        header = client.BuildHeader();
    } catch (const ECSmtp& e) {
        std::fprintf(stderr, "%s\n", e.Describe().c_str());
        Fault("the header could not be built");
    }
    for (size_t start = 0; start < header.size();) {
        const size_t end = header.find("\r\n", start);
        if (end == std::string::npos) Fault("a header line without CR LF");
        if (end - start > 998) Fault("a header line over 998 octets");
        start = end + 2;
    }
    if (subject.empty()) return 0;

    const std::string name = "\r\nSubject: ";
    const size_t begin = header.find(name);
    if (begin == std::string::npos) Fault("no Subject field");
    size_t end = begin + name.size();
    for (;;) {
        end = header.find("\r\n", end);
        if (header[end + 2] != ' ' && header[end + 2] != '\t') break;
        end += 2;
    }
    const std::string field = header.substr(begin + name.size(), end - begin - name.size());
    std::string unfolded;
    for (size_t i = 0; i < field.size(); ++i) {
        if (field.compare(i, 2, "\r\n") == 0) {
            ++i;
        } else {
            unfolded += field[i];
        }
    }
    std::string decoded;
    if (unfolded != subject && !(DecodeEncodedWords(field, &decoded) && decoded == subject)) {
        Fault("the Subject field does not give the subject back");
    }
    return 0;
}
