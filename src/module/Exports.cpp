// SPDX-License-Identifier: MIT
// The exports of the library. Nothing escapes them: every failure is a
// result code.
#include <new>

#include "ZQEmail.h"
#include "com/InterfaceImpl.h"
#include "com/ModuleCount.h"
#include "mail/CEMail.h"
#include "mail/SmtpInfoRecord.h"
#include "mail/TextConversion.h"
#include "memory/SecureZero.h"
#include "platform/Platform.h"
#include "smtp/TlsTransport.h"
#include "unicode/Unicode.h"

namespace {

// Longest server text the export accepts, in UTF-16 units.
constexpr size_t kMaxServerUnits = SMTP_INFO_SERVER_UNITS - 1;

using EmailCreator = CKxCreator<IEMail, CEMail>;

// Built at the first successful request, destroyed when the library unloads.
platform::OnceValue<EmailCreator> gCreator;

EmailCreator& CreatorSingleton() {
    return gCreator.Get([] { return EmailCreator(ZQ_OBJECT_ID_EMAIL); });
}

// Made once; the text lives as long as the library is loaded.
platform::OnceValue<std::u16string> gTlsLibraryVersion;

}  // namespace

ZQ_EXTERN_C ZQ_EXPORT IEMail* EmailInit(void) { return new (std::nothrow) CEMail(); }

ZQ_EXTERN_C ZQ_EXPORT ResultCode
EmailSetSMTPInfo(IEMail* handle, const char16_t* server, int32_t port, const char16_t* login,
                 const char16_t* password, uint32_t flags, const char16_t* reserved1,
                 const char16_t* reserved2, const char16_t* task_name, const char16_t* sender) {
    if (handle == nullptr) return ZQ_E_SETINFO_NULL_HANDLE;
    if (server == nullptr || unicode::WideLength(server, kMaxServerUnits + 1) > kMaxServerUnits)
        return ZQ_E_SETINFO_BAD_SERVER;
    if (login == nullptr) return ZQ_E_SETINFO_NULL_LOGIN;
    if (reserved1 == nullptr) return ZQ_E_SETINFO_NULL_RESERVED1;

    SmtpInfo record;
    BuildSmtpInfo(&record, server, port, login, password, flags, reserved1, reserved2, task_name,
                  sender);

    ResultCode result;
    try {
        // A login or password longer than its field reaches this library's
        // objects whole; another IEMail gets the record as it stands.
        CEMail* mail = dynamic_cast<CEMail*>(handle);
        result = mail != nullptr ? mail->SetSmtpInfo(&record, login, password)
                                 : handle->SetSmtpInfo(&record);
    } catch (...) {
        result = ZQ_E_OUT_OF_MEMORY;
    }
    memory::SecureZero(record.password, sizeof record.password);
    return result;
}

ZQ_EXTERN_C ZQ_EXPORT ResultCode EmailSend(IEMail* handle, const char16_t* recipients,
                                           const char16_t* subject, const char16_t* body,
                                           MailCallback callback) {
    if (handle == nullptr) return ZQ_E_SEND_NULL_HANDLE;
    try {
        return handle->SendEMail(recipients, subject, body, callback);
    } catch (const std::bad_alloc&) {
        return ZQ_E_OUT_OF_MEMORY;
    } catch (...) {
        return ZQ_E_SEND_FAILED;
    }
}

ZQ_EXTERN_C ZQ_EXPORT ResultCode EmailSetOAuth2Token(IEMail* handle, const char16_t* token) {
    if (handle == nullptr) return ZQ_E_SEND_NULL_HANDLE;
    // The interface has no slot for the token: only this library's objects take one.
    CEMail* mail = dynamic_cast<CEMail*>(handle);
    if (mail == nullptr) return ZQ_E_SEND_NULL_HANDLE;
    try {
        return mail->SetOAuth2Token(token);
    } catch (...) {
        return ZQ_E_OUT_OF_MEMORY;
    }
}

ZQ_EXTERN_C ZQ_EXPORT ResultCode EmailGetLastFailure(IEMail* handle, ZQFailure* out) {
    if (handle == nullptr || out == nullptr || out->size != sizeof(ZQFailure)) {
        return ZQ_E_SEND_NULL_HANDLE;
    }
    // The interface has no slot for the record: only this library's objects keep one.
    const CEMail* mail = dynamic_cast<const CEMail*>(handle);
    if (mail == nullptr) return ZQ_E_SEND_NULL_HANDLE;
    *out = mail->LastSendFailure();
    out->size = sizeof(ZQFailure);
    return ZQ_OK;
}

ZQ_EXTERN_C ZQ_EXPORT void EmailUninit(IEMail* handle) {
    if (handle == nullptr) return;
    try {
        ZQDeleteObject(handle);
    } catch (...) {
    }
}

ZQ_EXTERN_C ZQ_EXPORT ResultCode KXCreateObject(uint32_t version, uint32_t object_id, void** out) {
    if (out == nullptr) return ZQ_E_CREATE_NULL_OUT;
    if (version > ZQ_INTERFACE_VERSION) return ZQ_E_CREATE_VERSION_TOO_NEW;
    if (object_id != ZQ_OBJECT_ID_EMAIL) return ZQ_E_CREATE_UNKNOWN_OBJECT;
    IKxCreator* creator = &CreatorSingleton();
    *out = creator;
    zq::ModuleCountIncrement();
    return ZQ_OK;
}

ZQ_EXTERN_C ZQ_EXPORT int32_t KXCanUnloadNow(void) { return zq::ModuleCount() == 0 ? 1 : 0; }

ZQ_EXTERN_C ZQ_EXPORT const char16_t* EmailGetTlsLibraryVersion(void) {
    try {
        return gTlsLibraryVersion.Get([] { return unicode::Utf8ToUtf16(TlsLibraryVersion()); })
            .c_str();
    } catch (...) {
        return u"";
    }
}
