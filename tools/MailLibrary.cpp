// SPDX-License-Identifier: MIT
#include "MailLibrary.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "unicode/Unicode.h"

namespace zqmail {

namespace {

// Copies `text` with its NUL into a field of `units` units; the caller has
// checked that it fits.
template <size_t units>
void CopyField(char16_t (&field)[units], const std::u16string& text) {
    // A longer text would be cut at `units - 1` rather than run over the field. In a 260-unit
    // field a 259-unit text fills indexes 0 to 258 and the NUL takes index 259.
    const size_t count = std::min(text.size(), units - 1);
    std::copy_n(text.data(), count, field);
    field[count] = u'\0';
}

// A command record followed by its payload, as the host lays them out.
template <class Payload>
struct Command {
    CommandRecord header;
    Payload payload;

    // Both offsets count from the start of the whole record: the payload begins at `offsetof`,
    // which includes any padding after the header, and the limit is the size of header and payload
    // together, not of the payload alone. Header and payload must therefore stay in this one
    // object.
    explicit Command(uint32_t id) : header{}, payload{} {
        header.command_id = id;
        header.payload_offset = static_cast<uint32_t>(offsetof(Command, payload));
        header.payload_limit = static_cast<uint32_t>(sizeof(Command));
    }
    // The payload can hold the password (SmtpInfo), so it is wiped on every way out of the sending
    // function, early returns and exceptions included.
    ~Command() { WipeBytes(&payload, sizeof payload); }
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;
};

// The reply record is required by the call but dropped here; callers judge a command by its result
// code alone.
ResultCode Dispatch(IEMail& mail, const CommandRecord& command) {
    ReplyRecord reply{};
    return mail.Dispatch(&command, 0, &reply);
}

// Lets unique_ptr give an interface back through its own Release instead of `delete`.
struct ReleaseObject {
    void operator()(IKXCommon* object) const noexcept { object->Release(); }
};

// The password is wiped from the wide copy when the send is over.
class WipedText {
public:
    explicit WipedText(const std::u16string& text) : Text(text) {}
    // An empty text is fine: `&Text[0]` is then the terminator and zero bytes are wiped.
    ~WipedText() { WipeBytes(&Text[0], Text.size() * sizeof(char16_t)); }
    WipedText(const WipedText&) = delete;
    WipedText& operator=(const WipedText&) = delete;
    const char16_t* c_str() const { return Text.c_str(); }

private:
    std::u16string Text;
};

}  // namespace

// Must run after the settings are set and before the send, as both send paths do. The export is
// looked up only when there is a token, so a library without it still serves password logins; with
// a token, its absence throws SystemError.
void MailLibrary::PassToken(IEMail* mail, const MailSettings& settings) const {
    if (settings.oauth2Token.empty()) return;
    const auto setToken = Library.Export<decltype(&EmailSetOAuth2Token)>("EmailSetOAuth2Token");
    if (setToken(mail, settings.oauth2Token.c_str()) != ZQ_OK) {
        throw SystemError("the library did not take the OAuth 2.0 token");
    }
}

// Call this while the mail object still exists and right after its failed send. It never throws
// SystemError for a missing export, so the send's own result code still reaches the caller.
void MailLibrary::ReadFailure(IEMail* mail, ZQFailure& failure) const {
    failure = ZQFailure{};
    failure.size = sizeof(ZQFailure);
    try {
        const auto read = Library.Export<decltype(&EmailGetLastFailure)>("EmailGetLastFailure");
        if (read(mail, &failure) == ZQ_OK) return;
    } catch (const SystemError&) {
        // An older library without the record: the failure stays unexplained.
    }
    // Reached when the export is missing or refuses; clearing again drops anything a refused read
    // left behind, and JudgeSend then reports that there is no record.
    failure = ZQFailure{};
}

MailLibrary::MailLibrary(const std::string& path) : Library(path) {}

std::string MailLibrary::TlsVersion() const {
    const auto version =
        Library.Export<decltype(&EmailGetTlsLibraryVersion)>("EmailGetTlsLibraryVersion");
    const char16_t* text = version();
    return text == nullptr ? std::string() : unicode::Utf16ToUtf8(text);
}

ResultCode MailLibrary::SendNotification(const MailSettings& settings,
                                         const std::u16string& recipients,
                                         const std::u16string& subject, const std::u16string& body,
                                         ZQFailure& failure) const {
    // All four exports are resolved before the object is created, so a library lacking one fails
    // with SystemError before anything is sent or needs undoing.
    const auto init = Library.Export<decltype(&EmailInit)>("EmailInit");
    const auto setInfo = Library.Export<decltype(&EmailSetSMTPInfo)>("EmailSetSMTPInfo");
    const auto send = Library.Export<decltype(&EmailSend)>("EmailSend");
    const auto uninit = Library.Export<decltype(&EmailUninit)>("EmailUninit");

    // `uninit` is the deleter, so the object is given back on every return and throw below;
    // unique_ptr skips it when `init` returned null.
    std::unique_ptr<IEMail, decltype(uninit)> mail(init(), uninit);
    if (!mail) throw SystemError("the library could not create a mail object");
    static const char16_t kEmpty[] = u"";
    // Declared after `mail`, hence destroyed first: the wide copy is wiped before the object is
    // given back.
    const WipedText password(settings.password);
    const ResultCode set =
        setInfo(mail.get(), settings.server.c_str(), settings.port, settings.login.c_str(),
                password.c_str(), settings.ssl ? SMTP_FLAG_SSL : 0u, kEmpty, kEmpty,
                settings.taskName.c_str(), settings.sender.c_str());
    // No send has taken place, so `failure` is left as the caller passed it.
    if (set != ZQ_OK) return set;
    PassToken(mail.get(), settings);
    const ResultCode sent =
        send(mail.get(), recipients.c_str(), subject.c_str(), body.c_str(), nullptr);
    if (sent != ZQ_OK) ReadFailure(mail.get(), failure);
    return sent;
}

ResultCode MailLibrary::SendTestMail(const MailSettings& settings, const std::u16string& recipients,
                                     const std::u16string& subject, ZQFailure& failure) const {
    const auto create = Library.Export<KXCreateObjectFn>("KXCreateObject");
    void* out = nullptr;
    const ResultCode created = create(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_EMAIL, &out);
    if (created != ZQ_OK) return created;
    std::unique_ptr<IKxCreator, ReleaseObject> creator(static_cast<IKxCreator*>(out));
    // The check comes before the static_cast below, which verifies nothing itself: a creator of
    // another kind would be used through the wrong type.
    if (creator->GetObjectId() != ZQ_OBJECT_ID_EMAIL) {
        throw SystemError("the library's creator serves another object");
    }
    std::unique_ptr<IEMail, ReleaseObject> mail(
        static_cast<CKxBaseCreator<IEMail>*>(creator.get())->CreateInstance());
    if (!mail) throw SystemError("the library could not create a mail object");
    // The creator has done its work once the object exists; the commands below need only `mail`.
    creator.reset();

    Command<SmtpInfo> settingsCommand(EMAIL_CMD_SET_SMTP_INFO);
    SmtpInfo& info = settingsCommand.payload;
    CopyField(info.server, settings.server);
    info.port = settings.port;
    CopyField(info.login, settings.login);
    CopyField(info.password, settings.password);
    // Bit 1 says that task name and sender are present.
    info.flags = (settings.ssl ? SMTP_FLAG_SSL : 0u) | SMTP_FLAG_EXTENDED;
    CopyField(info.task_name, settings.taskName);
    CopyField(info.sender, settings.sender);
    // The settings go first, then the token, then the test command, all to the same object; a
    // refusal here ends the run before any mail is attempted.
    const ResultCode set = Dispatch(*mail, settingsCommand.header);
    if (set != ZQ_OK) return set;
    PassToken(mail.get(), settings);

    Command<TestMailPayload> testCommand(EMAIL_CMD_SEND_TEST_MAIL);
    CopyField(testCommand.payload.recipients, recipients);
    CopyField(testCommand.payload.subject, subject);
    // The body is not part of this command: the payload gets recipients and subject only.
    const ResultCode sent = Dispatch(*mail, testCommand.header);
    if (sent != ZQ_OK) ReadFailure(mail.get(), failure);
    return sent;
}

}  // namespace zqmail
