// SPDX-License-Identifier: MIT
// What the end-to-end tests share: the library loaded as a host loads it, one
// delivery through the four flat exports, the log file the reference logger
// writes, the debug output on standard error, and the forms of a secret that
// must never show in either.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ZQEmail.h"

namespace hosttest {

// The exports of one loaded copy of the library: the five flat ones and the
// module system's two.
struct HostLibrary {
    void* handle = nullptr;
    IEMail* (*Init)() = nullptr;
    ResultCode (*SetInfo)(IEMail*, const char16_t*, int32_t, const char16_t*, const char16_t*,
                          uint32_t, const char16_t*, const char16_t*, const char16_t*,
                          const char16_t*) = nullptr;
    ResultCode (*Send)(IEMail*, const char16_t*, const char16_t*, const char16_t*,
                       MailCallback) = nullptr;
    void (*Uninit)(IEMail*) = nullptr;
    KXCreateObjectFn Create = nullptr;
    int32_t (*CanUnload)() = nullptr;
    ResultCode (*SetOAuth2Token)(IEMail*, const char16_t*) = nullptr;

    // Why the handle is null: the loader's message, or the missing export.
    std::string failure;

    // Loads the library at `path` with all seven exports; an empty result
    // (handle null, `failure` said) when it cannot.
    static HostLibrary Load(const std::string& path);
    // The library of the build (ZQ_LIBRARY_PATH), loaded once.
    static const HostLibrary& Built();
};

struct MailSettings {
    std::u16string server = u"127.0.0.1";
    int32_t port = 0;
    std::u16string login = u"zq-user";
    std::u16string password = u"zq-secret";
    uint32_t flags = 0;
    std::optional<std::u16string> sender;       // none: the export gets null
    std::optional<std::u16string> oauth2Token;  // given to EmailSetOAuth2Token when set
};

// EmailInit, EmailSetSMTPInfo, EmailSetOAuth2Token (with a token), EmailSend,
// EmailUninit. The settings must be taken; the result is EmailSend's.
ResultCode Deliver(const HostLibrary& library, const MailSettings& settings,
                   const char16_t* recipients, const char16_t* subject = u"Backup report",
                   const char16_t* body = u"All tasks ended well.\r\n");

std::u16string Wide(const std::string& ascii);

// The file the reference logger writes for this test program (ZQ_LOG_FILE),
// set once before the library logs its first line.
const std::string& LogFilePath();

// Reads what the log file gained since the object was made (or since the
// previous call of Added).
class LogWatch {
public:
    LogWatch();
    std::string Added();

private:
    size_t seen_;
};

// The text part of each log line (after level and module) that `added` holds.
std::vector<std::string> LogTexts(const std::string& added);

// Redirects standard error into a file and turns on the debug output channel
// (ZQ_DEBUG_OUTPUT=1) until Finish, which returns what was written.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string Finish();

private:
    int saved_ = -1;
    std::string path_;
    bool finished_ = false;
};

// The password, its Base64 form and the AUTH PLAIN messages built from it.
std::vector<std::string> SecretForms(const std::string& login, const std::string& password);

std::string ReadFile(const std::string& path);

// Runs `body` on a thread of its own that sees `name` resolve to 127.0.0.1,
// through a private mount namespace of that thread in which /etc/hosts has one
// more line and /etc/nsswitch.conf says "hosts: files", so that no lookup there
// can go to DNS. Nothing outside the thread changes. Returns false, with the
// reason, when that cannot be arranged, or when the name would not resolve to
// 127.0.0.1 only (so no test can send traffic anywhere else).
bool RunWithLoopbackName(const std::string& name, const std::function<void()>& body,
                         std::string* reason);

}  // namespace hosttest
