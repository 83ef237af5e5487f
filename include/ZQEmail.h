// SPDX-License-Identifier: MIT
/*
 * ZQEmail: the mail library of the backup product.
 *
 * This is the one header a host needs. It declares the result codes, the
 * settings record, the command records, the component interfaces in slot
 * order and the exported functions. Text crosses the boundary as UTF-16
 * in char16_t units; every 32-bit quantity is fixed-width.
 *
 * The header is valid C (C11) and C++. The interfaces are C++ only; a C host
 * uses the flat functions and sees the handle as an opaque pointer.
 */
#ifndef ZQEMAIL_H
#define ZQEMAIL_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

#if defined(_WIN32)
#define ZQ_EXPORT __declspec(dllexport)
#define ZQ_INTERFACE
#else
#define ZQ_EXPORT __attribute__((visibility("default")))
#define ZQ_INTERFACE __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ZQ_EXTERN_C extern "C"
#define ZQ_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#else
#define ZQ_EXTERN_C
#define ZQ_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* ---- Result codes ------------------------------------------------------
 * 0 is success. Otherwise bits 31..20 name the failure site, bits 19..12
 * the module (0x3E) and bits 11..0 the kind of failure.                    */
typedef uint32_t ResultCode;

#define MODULE_ID_EMAIL 0x3Eu

#define KIND_NOT_AVAILABLE 0x002u
#define KIND_NOT_SUPPORTED 0x006u
#define KIND_MISSING_INPUT 0x009u
#define KIND_NULL_OUT_POINTER 0x00Au
#define KIND_INVALID_ARGUMENT 0x245u
#define KIND_UNRECOGNISED_COMMAND 0x25Bu
#define KIND_SEND_FAILED 0x28Cu

#define ZQ_RESULT_CODE(site, kind) \
    ((ResultCode)(((uint32_t)(site) << 20) | (MODULE_ID_EMAIL << 12) | (uint32_t)(kind)))
#define ZQ_RESULT_SITE(code) ((uint32_t)(code) >> 20)
#define ZQ_RESULT_MODULE(code) (((uint32_t)(code) >> 12) & 0xFFu)
#define ZQ_RESULT_KIND(code) ((uint32_t)(code)&0xFFFu)

/* Every result code once: its name, its value and what it means. The names
 * below (ZQ_OK, ZQ_E_...) are generated from this list; a host or tool that
 * shows a code's meaning expands the list into a table of its own.         */
#define ZQ_RESULT_CODES(X)                                                                   \
    X(ZQ_OK, 0x0u, "success: the server accepted the mail")                                  \
    X(ZQ_E_CREATE_VERSION_TOO_NEW, 0x73E002u, "KXCreateObject: interface version too new")   \
    X(ZQ_E_CREATE_NULL_OUT, 0x73E009u, "KXCreateObject: no output pointer")                  \
    X(ZQ_E_CREATE_UNKNOWN_OBJECT, 0x93E006u, "KXCreateObject: object id not served")         \
    X(ZQ_E_MAIL_QUERY_NULL_OUT, 0x2D3E00Au, "mail object QueryInterface: no output pointer") \
    X(ZQ_E_MAIL_QUERY_UNSUPPORTED, 0x2F3E006u,                                               \
      "mail object QueryInterface: interface not supported")                                 \
    X(ZQ_E_SETINFO_NULL_HANDLE, 0x3D3E245u, "settings: the handle is null")                  \
    X(ZQ_E_SETINFO_BAD_SERVER, 0x423E245u,                                                   \
      "settings: server missing or 260 or more characters long")                             \
    X(ZQ_E_CREATOR_QUERY_NULL_OUT, 0x433E00Au, "creator QueryInterface: no output pointer")  \
    X(ZQ_E_CREATOR_QUERY_UNSUPPORTED, 0x443E006u,                                            \
      "creator QueryInterface: interface not supported")                                     \
    X(ZQ_E_SETINFO_NULL_LOGIN, 0x473E245u, "settings: the login is null")                    \
    X(ZQ_E_SETINFO_NULL_RESERVED1, 0x4C3E245u, "settings: a reserved text is null")          \
    X(ZQ_E_SEND_NULL_HANDLE, 0x7C3E245u, "send: the handle is null")                         \
    X(ZQ_E_DISPATCH_NULL_RECORD, 0xB33E245u, "command: command or reply record is null")     \
    X(ZQ_E_DISPATCH_UNKNOWN_COMMAND, 0xB63E25Bu, "command: command id not handled")          \
    X(ZQ_E_DISPATCH_SETINFO_NO_PAYLOAD, 0xBF3E009u, "command: settings record missing")      \
    X(ZQ_E_DISPATCH_TESTMAIL_NO_PAYLOAD, 0xCC3E009u, "command: test mail record missing")    \
    X(ZQ_E_SETINFO_EMPTY_SERVER, 0xE03E009u, "settings: the server is empty")                \
    X(ZQ_E_SIBLING_UNAVAILABLE, 0x12D3E002u,                                                 \
      "a sibling module (logger or options) is not available")                               \
    X(ZQ_E_SEND_NULL_RECIPIENTS, 0x1883E009u, "send: no recipient list")                     \
    X(ZQ_E_SEND_EMPTY_RECIPIENTS, 0x18F3E28Cu, "send: the recipient list is empty")          \
    X(ZQ_E_SEND_FAILED, 0x1E93E28Cu,                                                         \
      "send: the SMTP exchange failed (connection, TLS, authentication or delivery; "        \
      "the library's log names the step)")                                                   \
    X(ZQ_E_OUT_OF_MEMORY, 0x1F43E002u, "memory ran out")

/* The names as constants of type ResultCode's width (every value fits an int,
 * as C asks of an enumeration constant).                                    */
#ifdef __cplusplus
enum ZqResultCodeName : ResultCode {
#else
enum ZqResultCodeName {
#endif
#define ZQ_RESULT_CODE_NAME(name, value, meaning) name = value,
    ZQ_RESULT_CODES(ZQ_RESULT_CODE_NAME)
#undef ZQ_RESULT_CODE_NAME
};

/* ---- Module identity ---------------------------------------------------- */
#define ZQ_INTERFACE_VERSION 0x10000u
#define ZQ_OBJECT_ID_EMAIL (MODULE_ID_EMAIL << 12) /* 0x3E000 */

/* ---- SMTP settings record ------------------------------------------------ */
#define SMTP_FLAG_SSL 0x1u      /* secure the connection: TLS on 465, STARTTLS otherwise */
#define SMTP_FLAG_EXTENDED 0x2u /* task_name and sender are present */

#define SMTP_INFO_SERVER_UNITS 260
#define SMTP_INFO_LOGIN_UNITS 32
#define SMTP_INFO_PASSWORD_UNITS 260
#define SMTP_INFO_RESERVED1_UNITS 260
#define SMTP_INFO_RESERVED2_UNITS 64
#define SMTP_INFO_TASK_NAME_UNITS 80
#define SMTP_INFO_SENDER_UNITS 80

/* 2080 bytes, little-endian, UTF-16 text NUL-terminated within its field. */
typedef struct SmtpInfo {
    char16_t server[SMTP_INFO_SERVER_UNITS];
    int32_t port;
    char16_t login[SMTP_INFO_LOGIN_UNITS];
    char16_t password[SMTP_INFO_PASSWORD_UNITS];
    uint32_t flags;
    char16_t reserved1[SMTP_INFO_RESERVED1_UNITS];
    char16_t reserved2[SMTP_INFO_RESERVED2_UNITS];
    char16_t task_name[SMTP_INFO_TASK_NAME_UNITS];
    char16_t sender[SMTP_INFO_SENDER_UNITS];
} SmtpInfo;

ZQ_STATIC_ASSERT(sizeof(SmtpInfo) == 2080, "SmtpInfo is 2080 bytes");
ZQ_STATIC_ASSERT(offsetof(SmtpInfo, server) == 0, "SmtpInfo.server");
ZQ_STATIC_ASSERT(offsetof(SmtpInfo, port) == 520, "SmtpInfo.port");
ZQ_STATIC_ASSERT(offsetof(SmtpInfo, login) == 524, "SmtpInfo.login");
ZQ_STATIC_ASSERT(offsetof(SmtpInfo, password) == 588, "SmtpInfo.password");
ZQ_STATIC_ASSERT(offsetof(SmtpInfo, flags) == 1108, "SmtpInfo.flags");
ZQ_STATIC_ASSERT(offsetof(SmtpInfo, reserved1) == 1112, "SmtpInfo.reserved1");
ZQ_STATIC_ASSERT(offsetof(SmtpInfo, reserved2) == 1632, "SmtpInfo.reserved2");
ZQ_STATIC_ASSERT(offsetof(SmtpInfo, task_name) == 1760, "SmtpInfo.task_name");
ZQ_STATIC_ASSERT(offsetof(SmtpInfo, sender) == 1920, "SmtpInfo.sender");

/* ---- Command records ------------------------------------------------------ */
#define EMAIL_CMD_SET_SMTP_INFO 0xE00B0u  /* payload: SmtpInfo */
#define EMAIL_CMD_SEND_TEST_MAIL 0xE00B1u /* payload: TestMailPayload */

/* The payload is present when payload_offset < payload_limit; it starts
 * payload_offset bytes after the start of the record. */
typedef struct CommandRecord {
    uint32_t reserved;
    uint32_t command_id;
    uint32_t payload_offset;
    uint32_t payload_limit;
} CommandRecord;

ZQ_STATIC_ASSERT(sizeof(CommandRecord) == 16, "CommandRecord is 16 bytes");
ZQ_STATIC_ASSERT(offsetof(CommandRecord, command_id) == 4, "CommandRecord.command_id");
ZQ_STATIC_ASSERT(offsetof(CommandRecord, payload_offset) == 8, "CommandRecord.payload_offset");
ZQ_STATIC_ASSERT(offsetof(CommandRecord, payload_limit) == 12, "CommandRecord.payload_limit");

/* The library writes only `result`; the other bytes belong to the host. */
typedef struct ReplyRecord {
    uint8_t host_data[28];
    uint32_t result;
} ReplyRecord;

ZQ_STATIC_ASSERT(offsetof(ReplyRecord, result) == 28, "ReplyRecord.result");
ZQ_STATIC_ASSERT(sizeof(ReplyRecord) == 32, "ReplyRecord is 32 bytes");

#define TEST_MAIL_RECIPIENTS_UNITS 260
#define TEST_MAIL_SUBJECT_UNITS 260

typedef struct TestMailPayload {
    char16_t recipients[TEST_MAIL_RECIPIENTS_UNITS]; /* comma-separated addresses */
    char16_t subject[TEST_MAIL_SUBJECT_UNITS];
} TestMailPayload;

ZQ_STATIC_ASSERT(offsetof(TestMailPayload, recipients) == 0, "TestMailPayload.recipients");
ZQ_STATIC_ASSERT(offsetof(TestMailPayload, subject) == 520, "TestMailPayload.subject");

/* A host function the mail object stores and calls on request. */
typedef int32_t (*MailCallback)(int32_t first, int32_t second);

/* ---- Failure record ------------------------------------------------------
 * Why the last send of a mail object failed (EmailGetLastFailure). Causes
 * and steps are plain constants, usable in C11 constant expressions.        */
#define ZQ_CAUSE_NONE 0u               /* the last send succeeded, or none was made */
#define ZQ_CAUSE_INPUT 1u              /* the host's settings or arguments */
#define ZQ_CAUSE_HOST_NOT_FOUND 2u     /* the server's name has no address */
#define ZQ_CAUSE_CONNECT 3u            /* the connection was refused or unreachable */
#define ZQ_CAUSE_TIMEOUT 4u            /* a step got no answer in time */
#define ZQ_CAUSE_TLS 5u                /* the TLS handshake or the certificate */
#define ZQ_CAUSE_UNAVAILABLE 6u        /* the server refused the session in its greeting (554) */
#define ZQ_CAUSE_AUTH_REFUSED 7u       /* the password or token was refused */
#define ZQ_CAUSE_AUTH_UNAVAILABLE 8u   /* no mechanism that both sides offer */
#define ZQ_CAUSE_AUTH_REQUIRED 9u      /* 530 to MAIL FROM: the server wants a login */
#define ZQ_CAUSE_SENDER_REFUSED 10u    /* a 5xx reply to MAIL FROM */
#define ZQ_CAUSE_RECIPIENT_REFUSED 11u /* a 5xx reply to RCPT TO */
#define ZQ_CAUSE_MESSAGE_REFUSED 12u   /* a 5xx reply to DATA or after the final dot */
#define ZQ_CAUSE_TRY_LATER 13u         /* any 4xx outside AUTH (421 included), or no resolver */
#define ZQ_CAUSE_SMTPUTF8_REQUIRED 14u /* an address beyond ASCII for a server without SMTPUTF8 */
#define ZQ_CAUSE_PROTOCOL 15u          /* a malformed or unexpected reply */
#define ZQ_CAUSE_LOCAL 16u             /* memory, the random generator, the system */

#define ZQ_STEP_NONE 0u
#define ZQ_STEP_RESOLVE 1u
#define ZQ_STEP_CONNECT 2u
#define ZQ_STEP_GREETING 3u
#define ZQ_STEP_EHLO 4u /* HELO counts as EHLO */
#define ZQ_STEP_STARTTLS 5u
#define ZQ_STEP_TLS_HANDSHAKE 6u
#define ZQ_STEP_AUTH 7u
#define ZQ_STEP_MAIL_FROM 8u
#define ZQ_STEP_RCPT_TO 9u
#define ZQ_STEP_DATA 10u
#define ZQ_STEP_MESSAGE 11u /* the reply after the final dot */
#define ZQ_STEP_QUIT 12u

#define ZQ_FAILURE_ENHANCED_STATUS_UNITS 16
#define ZQ_FAILURE_SERVER_REPLY_UNITS 512
#define ZQ_FAILURE_REASON_UNITS 256
#define ZQ_FAILURE_REMEDY_UNITS 256
#define ZQ_FAILURE_ADDRESS_UNITS 252

/* 2600 bytes; every text NUL-terminated within its field (cut to fit). It
 * never holds a password or a token.                                        */
typedef struct ZQFailure {
    uint32_t size;      /* the host sets sizeof(ZQFailure), 2600, before the call */
    uint32_t cause;     /* ZQ_CAUSE_*; 0 when the last send succeeded or none was made */
    uint32_t step;      /* ZQ_STEP_*: where it failed; 0 when none */
    int32_t reply_code; /* the server's three-digit reply; 0 when none */
    char16_t
        enhanced_status[16]; /* the RFC 3463 code of that reply, as u"5.7.139"; empty when none */
    char16_t
        server_reply[512]; /* the server's reply, lines joined by LF, cut to fit, NUL-terminated */
    char16_t reason[256];  /* what failed, in one sentence */
    char16_t remedy[256];  /* what the user can do; empty when the library knows no advice */
    char16_t address[252]; /* the refused recipient or sender address; else empty */
} ZQFailure;

ZQ_STATIC_ASSERT(sizeof(ZQFailure) == 2600, "ZQFailure is 2600 bytes");
ZQ_STATIC_ASSERT(offsetof(ZQFailure, size) == 0, "ZQFailure.size");
ZQ_STATIC_ASSERT(offsetof(ZQFailure, cause) == 4, "ZQFailure.cause");
ZQ_STATIC_ASSERT(offsetof(ZQFailure, step) == 8, "ZQFailure.step");
ZQ_STATIC_ASSERT(offsetof(ZQFailure, reply_code) == 12, "ZQFailure.reply_code");
ZQ_STATIC_ASSERT(offsetof(ZQFailure, enhanced_status) == 16, "ZQFailure.enhanced_status");
ZQ_STATIC_ASSERT(offsetof(ZQFailure, server_reply) == 48, "ZQFailure.server_reply");
ZQ_STATIC_ASSERT(offsetof(ZQFailure, reason) == 1072, "ZQFailure.reason");
ZQ_STATIC_ASSERT(offsetof(ZQFailure, remedy) == 1584, "ZQFailure.remedy");
ZQ_STATIC_ASSERT(offsetof(ZQFailure, address) == 2096, "ZQFailure.address");

/* ---- Component interfaces ------------------------------------------------
 * Operations are listed in slot order; the order is part of the contract.
 *
 * Slot 3 is the destructor. Under the Itanium C++ ABI used on Linux a virtual
 * destructor takes two vtable entries; host and library built with one
 * compiler agree on it. On Windows the host is built with MSVC, whose virtual
 * destructor is one entry, the "scalar deleting destructor": it destroys the
 * object, frees it when bit 0 of its flags is set, and returns the object's
 * address. GCC on Windows (mingw-w64) would lay out the Itanium pair, moving
 * every later slot by one, so there slot 3 is declared as that one MSVC entry,
 * each concrete class fills it with ZQ_DESTRUCTOR_SLOT, and objects are
 * destroyed through ZQDeleteObject. This is the header's one compiler switch. */
#ifdef __cplusplus

#if defined(_WIN32) && !defined(_MSC_VER)
#define ZQ_MSVC_DESTRUCTOR_SLOT 1
#else
#define ZQ_MSVC_DESTRUCTOR_SLOT 0
#endif

struct ZQ_INTERFACE IKXCommon {
    virtual uint32_t Release() = 0;                                           /* 0 */
    virtual uint32_t AddRef() = 0;                                            /* 1 */
    virtual ResultCode QueryInterface(uint32_t interface_id, void** out) = 0; /* 2 */
#if ZQ_MSVC_DESTRUCTOR_SLOT
    virtual void* ScalarDeletingDestructor(uint32_t flags) = 0; /* 3 */

protected:
    ~IKXCommon() {}
#else
    virtual ~IKXCommon() {} /* 3 */
#endif
};

/* Bit 0 of the scalar deleting destructor's flags: free the object's memory. */
#define ZQ_DESTRUCTOR_FREE 0x1u

/* Destroys an object made with new and frees it, through slot 3. */
inline void ZQDeleteObject(IKXCommon* object) {
#if ZQ_MSVC_DESTRUCTOR_SLOT
    object->ScalarDeletingDestructor(ZQ_DESTRUCTOR_FREE);
#else
    delete object;
#endif
}

/* Fills slot 3 in the class body of every concrete class; where the
 * destructor is virtual the compiler fills it. */
#if ZQ_MSVC_DESTRUCTOR_SLOT
#define ZQ_DESTRUCTOR_SLOT(Class)                                       \
    void* ScalarDeletingDestructor(uint32_t flags) override {           \
        this->~Class();                                                 \
        if ((flags & ZQ_DESTRUCTOR_FREE) != 0) ::operator delete(this); \
        return this;                                                    \
    }
#else
#define ZQ_DESTRUCTOR_SLOT(Class)
#endif

struct ZQ_INTERFACE ICmdDispatch : IKXCommon {
    virtual uint32_t ReservedOp1(void* first, void* second) = 0; /* 4 */
    virtual uint32_t ReservedOp2(uint32_t value) = 0;            /* 5 */
    virtual uint32_t ReservedOp3() = 0;                          /* 6 */
    virtual ResultCode Dispatch(const CommandRecord* command, uint32_t value,
                                ReplyRecord* reply) = 0; /* 7 */
};

struct ZQ_INTERFACE IEMail : ICmdDispatch {
    virtual ResultCode SetSmtpInfo(const SmtpInfo* info) = 0; /* 8 */
    virtual ResultCode SendEMail(const char16_t* recipients, const char16_t* subject,
                                 const char16_t* body, MailCallback callback) = 0; /* 9 */
};

struct ZQ_INTERFACE IKxCreator : IKXCommon {
    virtual uint32_t GetObjectId() = 0; /* 4 */
};

/* The creator of one interface; modules test for it by dynamic type. */
template <class I>
struct ZQ_INTERFACE CKxBaseCreator : IKxCreator {
    uint32_t GetObjectId() override { return 0; }   /* 4 */
    virtual I* CreateInstance() { return nullptr; } /* 5 */
};

#else
typedef struct IEMail IEMail;
#endif

/* ---- Exports -------------------------------------------------------------- */
ZQ_EXTERN_C ZQ_EXPORT IEMail* EmailInit(void);
ZQ_EXTERN_C ZQ_EXPORT ResultCode
EmailSetSMTPInfo(IEMail* handle, const char16_t* server, int32_t port, const char16_t* login,
                 const char16_t* password, uint32_t flags, const char16_t* reserved1,
                 const char16_t* reserved2, const char16_t* task_name, const char16_t* sender);
ZQ_EXTERN_C ZQ_EXPORT ResultCode EmailSend(IEMail* handle, const char16_t* recipients,
                                           const char16_t* subject, const char16_t* body,
                                           MailCallback callback);
ZQ_EXTERN_C ZQ_EXPORT void EmailUninit(IEMail* handle);
/* Stores an OAuth 2.0 bearer token for the object's next sends; null or
 * empty clears it. With a token the library authenticates with OAUTHBEARER
 * (RFC 7628) when the server offers it, else XOAUTH2, and never sends the
 * token through another mechanism; the login names the account. The token
 * is wiped when replaced or when the object goes, and never logged. Returns
 * 0, or ZQ_E_SEND_NULL_HANDLE for a null handle.                            */
ZQ_EXTERN_C ZQ_EXPORT ResultCode EmailSetOAuth2Token(IEMail* handle, const char16_t* token);
/* Copies the failure record of the object's last send (EmailSend, the
 * interface's SendEMail or the test-mail command) into `out`: each object
 * keeps its own, every send replaces it, and a send that succeeded leaves
 * an empty one (cause 0). The host sets out->size to sizeof(ZQFailure)
 * first. Returns 0, or ZQ_E_SEND_NULL_HANDLE for a null handle, a null
 * `out` or another size, and then writes nothing.                          */
ZQ_EXTERN_C ZQ_EXPORT ResultCode EmailGetLastFailure(IEMail* handle, ZQFailure* out);
/* `out` receives an IKxCreator pointer. */
ZQ_EXTERN_C ZQ_EXPORT ResultCode KXCreateObject(uint32_t version, uint32_t object_id, void** out);
ZQ_EXTERN_C ZQ_EXPORT int32_t KXCanUnloadNow(void);
/* The version text of the OpenSSL the library runs with, for example
 * u"OpenSSL 3.0.15 3 Sep 2024": NUL-terminated, never null (empty when it
 * cannot be told), owned by the library and valid while it stays loaded.
 * Safe from any thread; it starts no TLS. */
ZQ_EXTERN_C ZQ_EXPORT const char16_t* EmailGetTlsLibraryVersion(void);

typedef ResultCode (*KXCreateObjectFn)(uint32_t version, uint32_t object_id, void** out);

#endif /* ZQEMAIL_H */
