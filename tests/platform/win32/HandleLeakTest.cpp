// SPDX-License-Identifier: MIT
// No handle outlives a send. GetProcessHandleCount is a stub under Wine, so
// the open handles are counted by asking the system about each handle value
// in turn (GetHandleInformation succeeds only for an open handle).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

// Before anything that includes Platform.h: it removes the system's macros
// first, so the formatter keeps it there.
// clang-format off
#include "platform/win32/Win32.h"
// clang-format on

#include "ZQEmail.h"
#include "mail/CEMail.h"
#include "mail/SmtpInfoRecord.h"

namespace {

namespace win32 = platform::win32;

int CountOpenHandles() {
    int open = 0;
    for (uintptr_t value = 4; value < 65536; value += 4) {
        DWORD flags = 0;
        if (::GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++open;
    }
    return open;
}

// What the loopback server does with each connection, in turn.
enum class Fault { Close, RefuseGreeting, DropAfterEhlo, NotTlsAfterStarttls };

// A server on 127.0.0.1 that fails every session in one of four ways, all
// at once, so no send waits for a time-out.
class FaultyServer {
public:
    FaultyServer() {
        ::WSADATA data{};
        ::WSAStartup(0x0202, &data);
        listener_ = ::socket(platform::kAfInet, platform::SOCK_STREAM, 0);
        ::sockaddr_in address{};
        address.sin_family = platform::kAfInet;
        win32::AddressOf(address.sin_addr) = ::inet_addr("127.0.0.1");
        ::bind(listener_, reinterpret_cast<::sockaddr*>(&address), sizeof address);
        ::listen(listener_, 8);
        int length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<::sockaddr*>(&address), &length);
        port_ = ::ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FaultyServer() {
        stopping_ = true;
        ::closesocket(listener_);
        thread_.join();
        ::WSACleanup();
    }
    int port() const { return port_; }

private:
    void Serve() {
        for (unsigned session = 0; !stopping_; ++session) {
            const ::SOCKET client = ::accept(listener_, nullptr, nullptr);
            if (client == win32::kSysInvalidSocket) return;
            Handle(client, static_cast<Fault>(session % 4));
            ::closesocket(client);
        }
    }
    static void Say(::SOCKET client, const char* line) {
        ::send(client, line, static_cast<int>(std::strlen(line)), 0);
    }
    static bool ReadLine(::SOCKET client) {
        char c = 0;
        while (::recv(client, &c, 1, 0) == 1) {
            if (c == '\n') return true;
        }
        return false;
    }
    static void Handle(::SOCKET client, Fault fault) {
        switch (fault) {
            case Fault::Close:
                return;
            case Fault::RefuseGreeting:
                Say(client, "554 no service\r\n");
                return;
            case Fault::DropAfterEhlo:
                Say(client, "220 ready\r\n");
                ReadLine(client);
                return;
            case Fault::NotTlsAfterStarttls:
                Say(client, "220 ready\r\n");
                ReadLine(client);
                Say(client, "250-here\r\n250 STARTTLS\r\n");
                ReadLine(client);
                Say(client, "220 go ahead\r\n");
                Say(client, "this is no TLS record at all\r\n");
                return;
        }
    }

    ::SOCKET listener_ = win32::kSysInvalidSocket;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// Sessions meet the faults in turn; only the STARTTLS one asks for TLS.
// (A TLS-flagged send reads OpenSSL's default verify paths, which costs
// half a second under Wine.)
ResultCode SendOnce(int port, unsigned session) {
    const bool tls = static_cast<Fault>(session % 4) == Fault::NotTlsAfterStarttls;
    CEMail mail;
    SmtpInfo info;
    BuildSmtpInfo(&info, u"127.0.0.1", port, u"user@example.org", u"password",
                  tls ? SMTP_FLAG_SSL : 0u, u"", u"", u"task", nullptr);
    if (mail.SetSmtpInfo(&info) != ZQ_OK) return ~0u;
    return mail.SendEMail(u"to@example.org", u"subject", u"body", nullptr);
}

TEST(HandleLeaks, NoHandleOutlivesAHundredFailedSends) {
    // The log lines of the failures go nowhere.
    _putenv_s("ZQ_LOG_FILE", "NUL");
    FaultyServer server;
    unsigned session = 0;
    // The first sends load what stays for the process's life (the logger,
    // OpenSSL's state, the root certificates).
    for (int i = 0; i < 4; ++i) ASSERT_EQ(SendOnce(server.port(), session++), ZQ_E_SEND_FAILED);
    const int before = CountOpenHandles();
    ASSERT_GT(before, 0) << "the handle count cannot be read";
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(SendOnce(server.port(), session++), ZQ_E_SEND_FAILED) << i;
    EXPECT_EQ(CountOpenHandles(), before);
}

}  // namespace
