// SPDX-License-Identifier: MIT
// A host's view of the module boundary: the library is loaded with dlopen and
// reached only through its seven exports and the interfaces of the public header.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <set>
#include <string>

#include "HostSupport.h"
#include "ZQEmail.h"
#include "host/HostSystem.h"

namespace {

// Each test gets the loaded library through `lib`. SetUp asserts that it loaded; a fatal failure
// there makes gtest leave out the test body, so the tests call through `lib` without checking the
// handle again.
class BoundaryTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(lib.handle, nullptr) << lib.failure; }
    // Bound while gtest constructs the fixture, which is before SetUp runs, so the check above
    // already reads a valid reference.
    const hosttest::HostLibrary& lib = hosttest::HostLibrary::Built();
};

const char16_t kServer[] = u"smtp.example.com";

// The order shows in the first row: every pointer is null, yet the handle's code is expected, so
// the handle is looked at before the server and the login. Each later failing row spoils one
// argument and keeps the ones checked with it valid. EXPECT lets the remaining rows run after a
// mismatch.
TEST_F(BoundaryTest, SetSmtpInfoChecksItsArgumentsInOrder) {
    IEMail* mail = lib.Init();
    ASSERT_NE(mail, nullptr);
    // The two lengths bracket the limit: 259 units are taken, 260 are refused with the same code
    // as a null server.
    const std::u16string longest(259, u'a');
    const std::u16string tooLong(260, u'a');
    struct Case {
        const char* what;
        IEMail* handle;
        const char16_t* server;
        const char16_t* login;
        const char16_t* reserved1;
        const char16_t* sender;
        ResultCode expected;
    } cases[] = {
        {"every pointer null", nullptr, nullptr, nullptr, nullptr, nullptr,
         ZQ_E_SETINFO_NULL_HANDLE},
        {"null server", mail, nullptr, u"", u"", nullptr, ZQ_E_SETINFO_BAD_SERVER},
        {"260-unit server", mail, tooLong.c_str(), u"", u"", nullptr, ZQ_E_SETINFO_BAD_SERVER},
        {"259-unit server", mail, longest.c_str(), u"", u"", nullptr, ZQ_OK},
        {"null login", mail, kServer, nullptr, u"", nullptr, ZQ_E_SETINFO_NULL_LOGIN},
        {"null reserved1", mail, kServer, u"", nullptr, nullptr, ZQ_E_SETINFO_NULL_RESERVED1},
        {"empty server", mail, u"", u"", u"", nullptr, ZQ_E_SETINFO_EMPTY_SERVER},
        {"empty sender", mail, kServer, u"", u"", u"", ZQ_OK},
    };
    // The port, the zero and the three literal null pointers are the same in each row, so the rows
    // that expect ZQ_OK also show that those three pointers may be null.
    for (const Case& c : cases) {
        EXPECT_EQ(lib.SetInfo(c.handle, c.server, 25, c.login, nullptr, 0, c.reserved1, nullptr,
                              nullptr, c.sender),
                  c.expected)
            << c.what;
    }
    lib.Uninit(mail);
    // There is no result to compare; the check is that the call returns.
    lib.Uninit(nullptr);
}

// The other required arguments are valid, so the code can come only from the null handle.
TEST_F(BoundaryTest, SendChecksItsHandle) {
    EXPECT_EQ(lib.Send(nullptr, u"a@example.com", u"s", u"b", nullptr), ZQ_E_SEND_NULL_HANDLE);
}

TEST_F(BoundaryTest, SetOAuth2TokenChecksItsHandleAndTakesAnyToken) {
    EXPECT_EQ(lib.SetOAuth2Token(nullptr, u"token"), ZQ_E_SEND_NULL_HANDLE);
    IEMail* mail = lib.Init();
    ASSERT_NE(mail, nullptr);
    // Far above the 259 units a server name may have: the token is not held to that limit.
    const std::u16string longToken(20000, u't');
    EXPECT_EQ(lib.SetOAuth2Token(mail, longToken.c_str()), ZQ_OK);
    EXPECT_EQ(lib.SetOAuth2Token(mail, u""), ZQ_OK);
    EXPECT_EQ(lib.SetOAuth2Token(mail, nullptr), ZQ_OK);
    lib.Uninit(mail);
    // An object from the creator takes one as well.
    void* out = nullptr;
    ASSERT_EQ(lib.Create(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_EMAIL, &out), ZQ_OK);
    // A void pointer must be cast back to the pointer type it was made from, here IKxCreator, and
    // only then down to the template class. A direct cast to CKxBaseCreator would skip any
    // adjustment between base and derived address.
    auto* creator = static_cast<CKxBaseCreator<IEMail>*>(static_cast<IKxCreator*>(out));
    IEMail* object = creator->CreateInstance();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(lib.SetOAuth2Token(object, u"token"), ZQ_OK);
    // Both references are given back because the module count is shared by the whole process: the
    // creator test asserts that the module can be unloaded before it starts.
    object->Release();
    creator->Release();
}

TEST_F(BoundaryTest, CreatorIsASingletonCountedInTheModuleCount) {
    void* out = nullptr;
    EXPECT_EQ(lib.Create(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_EMAIL, nullptr), ZQ_E_CREATE_NULL_OUT);
    // With a version that is too new and a null out pointer, the null pointer's code wins; the
    // next line shows the version's own code once the pointer is valid.
    EXPECT_EQ(lib.Create(0x10001, ZQ_OBJECT_ID_EMAIL, nullptr), ZQ_E_CREATE_NULL_OUT);
    EXPECT_EQ(lib.Create(0x10001, ZQ_OBJECT_ID_EMAIL, &out), ZQ_E_CREATE_VERSION_TOO_NEW);
    EXPECT_EQ(lib.Create(ZQ_INTERFACE_VERSION, 0x6000, &out), ZQ_E_CREATE_UNKNOWN_OBJECT);
    // `out` started as null, and neither refused call may leave an object in it.
    EXPECT_EQ(out, nullptr);
    // The counts below need a start without live objects, so a reference left over from an earlier
    // test stops this one here.
    ASSERT_EQ(lib.CanUnload(), 1);

    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(lib.Create(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_EMAIL, &first), ZQ_OK);
    // The second request names another version constant, 0x100, and must still get the same
    // object. The creator now carries two references, one for each successful call.
    ASSERT_EQ(lib.Create(0x100, ZQ_OBJECT_ID_EMAIL, &second), ZQ_OK);
    EXPECT_EQ(first, second);
    auto* creator = static_cast<IKxCreator*>(first);
    EXPECT_EQ(creator->GetObjectId(), ZQ_OBJECT_ID_EMAIL);
    EXPECT_EQ(creator->QueryInterface(0, nullptr), ZQ_E_CREATOR_QUERY_NULL_OUT);
    EXPECT_EQ(creator->QueryInterface(0, &out), ZQ_E_CREATOR_QUERY_UNSUPPORTED);

    auto* typed = static_cast<CKxBaseCreator<IEMail>*>(creator);
    IEMail* mail = typed->CreateInstance();
    IEMail* other = typed->CreateInstance();
    ASSERT_NE(mail, nullptr);
    EXPECT_NE(mail, other);
    EXPECT_EQ(mail->QueryInterface(0, nullptr), ZQ_E_MAIL_QUERY_NULL_OUT);
    EXPECT_EQ(mail->QueryInterface(0, &out), ZQ_E_MAIL_QUERY_UNSUPPORTED);
    mail->AddRef();
    mail->Release();
    // From two references the creator goes to one, back to two, then to one again. With that one
    // and both mail objects alive the module must not be unloadable.
    creator->Release();
    creator->AddRef();
    creator->Release();
    EXPECT_EQ(lib.CanUnload(), 0);
    creator->Release();
    // With the creator and `mail` given back, `other` alone keeps the module in use; its release
    // brings the count to nothing.
    mail->Release();
    EXPECT_EQ(lib.CanUnload(), 0);
    other->Release();
    EXPECT_EQ(lib.CanUnload(), 1);

    // An object from the flat functions must leave the count balanced too.
    IEMail* flat = lib.Init();
    lib.Uninit(flat);
    EXPECT_EQ(lib.CanUnload(), 1);
}

TEST_F(BoundaryTest, OnlyTheSevenExportsAreVisible) {
    if (!hosttest::NmListsTheExports())
        GTEST_SKIP() << "nm cannot list a DLL's exports; the dll_ZQEmail test checks them with "
                        "objdump";
    const std::string command = std::string("nm -D --defined-only ") + ZQ_LIBRARY_PATH;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> symbols;
    std::array<char, 512> line{};
    while (fgets(line.data(), static_cast<int>(line.size()), pipe) != nullptr) {
        std::string text(line.data());
        // The name is the last column of an nm line. Without a blank, find_last_of gives npos, and
        // npos + 1 wraps to 0, so the whole line is taken.
        const size_t space = text.find_last_of(' ');
        std::string name = text.substr(space + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (!name.empty()) symbols.insert(name);
    }
    // pclose returns the command's exit status, so an nm that failed is reported here and not as
    // missing symbols.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> exports = {"EmailInit",           "EmailSetSMTPInfo",
                                           "EmailSend",           "EmailUninit",
                                           "KXCreateObject",      "KXCanUnloadNow",
                                           "EmailSetOAuth2Token", "EmailGetTlsLibraryVersion",
                                           "EmailGetLastFailure"};
    for (const std::string& name : exports) EXPECT_EQ(symbols.count(name), 1u) << name;
    // Beyond the exports, at most the type information of the public interfaces.
    const std::set<std::string> interfaces = {"9IKXCommon",   "12ICmdDispatch", "6IEMail",
                                              "10IKxCreator", "4ILog",          "8IOptions"};
    for (const std::string& name : symbols) {
        if (exports.count(name) == 1) continue;
        // In the Itanium C++ ABI `_ZTI` marks a type's information and `_ZTS` its name string.
        // Both prefixes have four characters: `_ZTI6IEMail` leaves `6IEMail`, which is in the set.
        // Another symbol leaves an empty `type` and fails the check.
        const bool typeInfo = name.rfind("_ZTI", 0) == 0 || name.rfind("_ZTS", 0) == 0;
        const std::string type = typeInfo ? name.substr(4) : std::string();
        // The creator is a template, so its arguments follow the name in the symbol; it is matched
        // by its beginning and not as a whole.
        const bool publicType =
            interfaces.count(type) == 1 || type.rfind("14CKxBaseCreator", 0) == 0;
        EXPECT_TRUE(publicType) << name;
    }
}

}  // namespace
