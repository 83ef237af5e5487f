// SPDX-License-Identifier: MIT
/*
 * A host built as an MSVC-built product is: clang --target=x86_64-pc-windows-msvc,
 * the Microsoft C++ ABI's vtable layout, no C runtime. It loads ZQEmail.dll
 * from its own directory with LoadLibraryW and calls every export and every
 * slot of the creator and of the mail object through the vtables, as a C++
 * host compiled by MSVC would, down to the last Release and KXCanUnloadNow.
 *
 * With ZQ_HOST_SMTP_PORT set it then sends one mail through EmailSend:
 *   ZQ_HOST_SMTP_PORT  port of the SMTP server on 127.0.0.1 (STARTTLS)
 *   ZQ_HOST_LOGIN, ZQ_HOST_PASSWORD  AUTH credentials
 *   ZQ_HOST_TO         recipient list
 *   ZQ_HOST_EXPECT_FAILURE  set: the server must be refused (an untrusted
 *                      certificate, a refused port): the send must fail with
 *                      the send-failed code, and the failure record must say
 *                      TLS or a refused connection
 *   ZQ_HOST_TEST_MAIL  set: the product's test mail instead, through the two
 *                      commands of slot 7 (settings 0xE00B0, test mail 0xE00B1)
 *   ZQ_HOST_CA_AFTER_LOAD  a CA file: the first mail, sent without it, must be
 *                      refused; then the host sets SSL_CERT_FILE to it with
 *                      SetEnvironmentVariableW and the second mail must go
 *   ZQ_HOST_PLAIN_PORT  port of a plain SMTP server: one plain mail there and
 *                      one mail over TLS, then FreeLibrary must unmap the
 *                      library, which is loaded again for one more TLS mail
 *
 * Prints one line per failed check and "msvc_host: N passed, N failed";
 * the exit status is 0 only when nothing failed.
 */
#include <stddef.h>
#include <stdint.h>

#include "ZQEmail.h"

/* ---- The few system functions the host needs ---------------------------- */
typedef void* HANDLE;
// Declared by hand, as no Windows header is included: uint32_t stands for DWORD, int for BOOL and
// char16_t for the 16-bit WCHAR. Nothing here checks a prototype against the system's own.
__declspec(dllimport) HANDLE __stdcall LoadLibraryW(const char16_t* path);
__declspec(dllimport) void* __stdcall GetProcAddress(HANDLE module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(HANDLE module);
__declspec(dllimport) uint32_t
    __stdcall GetModuleFileNameW(HANDLE module, char16_t* path, uint32_t size);
__declspec(dllimport) uint32_t
    __stdcall GetEnvironmentVariableW(const char16_t* name, char16_t* value, uint32_t size);
__declspec(dllimport) int __stdcall SetEnvironmentVariableW(const char16_t* name,
                                                            const char16_t* value);
__declspec(dllimport) HANDLE __stdcall GetModuleHandleW(const char16_t* name);
__declspec(dllimport) HANDLE __stdcall GetStdHandle(uint32_t which);
__declspec(dllimport) int __stdcall WriteFile(HANDLE file, const void* data, uint32_t size,
                                              uint32_t* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(uint32_t code);

// Converting -11 to 32 unsigned bits gives 4294967296 - 11 = 4294967285, or 0xFFFFFFF5, the value
// GetStdHandle knows standard output by.
#define STD_OUTPUT_HANDLE ((uint32_t)-11)

/* ---- The vtables as MSVC lays them out ----------------------------------
 * x64 has one calling convention; `this` is the first argument. Slot 3 is
 * the scalar deleting destructor: one entry, flags bit 0 frees.            */
typedef struct CreatorVtbl {
    // The order of the members is the contract: each takes eight bytes on x64, so moving or
    // dropping one sends every later call to the wrong slot. Release comes first and
    // QueryInterface third, the reverse of COM's IUnknown.
    uint32_t (*Release)(void* self);                                   /* 0 */
    uint32_t (*AddRef)(void* self);                                    /* 1 */
    ResultCode (*QueryInterface)(void* self, uint32_t id, void** out); /* 2 */
    void* (*Destructor)(void* self, uint32_t flags);                   /* 3 */
    uint32_t (*GetObjectId)(void* self);                               /* 4 */
    void* (*CreateInstance)(void* self);                               /* 5 */
} CreatorVtbl;

// Slots 0 to 3 agree with the creator's table, the rest do not, so a mail object called through
// the creator's type would reach another function from slot 4 on. Dispatch, slot 7, lies 7 * 8 =
// 56 bytes into the table.
typedef struct MailVtbl {
    uint32_t (*Release)(void* self);                                   /* 0 */
    uint32_t (*AddRef)(void* self);                                    /* 1 */
    ResultCode (*QueryInterface)(void* self, uint32_t id, void** out); /* 2 */
    void* (*Destructor)(void* self, uint32_t flags);                   /* 3 */
    uint32_t (*ReservedOp1)(void* self, void* first, void* second);    /* 4 */
    uint32_t (*ReservedOp2)(void* self, uint32_t value);               /* 5 */
    uint32_t (*ReservedOp3)(void* self);                               /* 6 */
    ResultCode (*Dispatch)(void* self, const CommandRecord* command, uint32_t value,
                           ReplyRecord* reply);                  /* 7 */
    ResultCode (*SetSmtpInfo)(void* self, const SmtpInfo* info); /* 8 */
    ResultCode (*SendEMail)(void* self, const char16_t* recipients, const char16_t* subject,
                            const char16_t* body, MailCallback callback); /* 9 */
    int32_t (*InvokeCallback)(void* self, int32_t first, int32_t second); /* 10 */
} MailVtbl;

// Only the first pointer of an object is read, which is where the Microsoft ABI puts the vtable
// pointer of such a class. What follows it belongs to the library.
typedef struct Object {
    const void* vtbl;
} Object;

// The cast is unchecked, so the caller must know which kind of object it holds. C has no implicit
// `this`: each call names the object twice, once to find the table and once as `self`.
#define CREATOR(o) ((const CreatorVtbl*)((Object*)(o))->vtbl)
#define MAIL(o) ((const MailVtbl*)((Object*)(o))->vtbl)

// GetProcAddress returns a bare pointer, so the compiler cannot compare these types with the
// exports. A changed parameter list must be changed here as well.
typedef IEMail* (*EmailInitFn)(void);
typedef ResultCode (*EmailSetSMTPInfoFn)(IEMail*, const char16_t*, int32_t, const char16_t*,
                                         const char16_t*, uint32_t, const char16_t*,
                                         const char16_t*, const char16_t*, const char16_t*);
typedef ResultCode (*EmailSendFn)(IEMail*, const char16_t*, const char16_t*, const char16_t*,
                                  MailCallback);
typedef void (*EmailUninitFn)(IEMail*);
typedef ResultCode (*EmailSetOAuth2TokenFn)(IEMail*, const char16_t*);
typedef int32_t (*KXCanUnloadNowFn)(void);
typedef ResultCode (*EmailGetLastFailureFn)(IEMail*, ZQFailure*);

/* ---- Output without a C runtime ------------------------------------------ */
static int passed = 0;
static int failed = 0;

static uint32_t Length(const char* text) {
    uint32_t n = 0;
    while (text[n] != '\0') ++n;
    return n;
}

static void Write(const char* text) {
    uint32_t written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, Length(text), &written, NULL);
}

// Fills the buffer from its end, since the lowest digit comes out first: 255 in base 16 puts 'f'
// at index 14, then 'f' at 13, and prints from 13. The do loop makes 0 print as "0". The 15 places
// suffice for the bases used, 10 and 16, where 32 bits need at most 10 and 8 digits.
static void WriteNumber(uint32_t value, uint32_t base) {
    char digits[16];
    int at = 15;
    digits[at] = '\0';
    do {
        digits[--at] = "0123456789abcdef"[value % base];
        value /= base;
    } while (value != 0);
    Write(digits + at);
}

// A failure is counted and printed, but the run goes on. A caller that needs the checked value
// afterwards, such as a pointer, must test it again and return by itself.
static void Expect(int condition, const char* what) {
    if (condition) {
        ++passed;
        return;
    }
    ++failed;
    Write("msvc_host: FAILED: ");
    Write(what);
    Write("\r\n");
}

static void ExpectCode(ResultCode actual, ResultCode expected, const char* what) {
    // Counts the check once, through Expect; the lines below only add the two codes in hexadecimal
    // to a failure already reported.
    Expect(actual == expected, what);
    if (actual != expected) {
        Write("  got 0x");
        WriteNumber(actual, 16);
        Write(", want 0x");
        WriteNumber(expected, 16);
        Write("\r\n");
    }
}

/* ---- Small text helpers -------------------------------------------------- */
static void CopyWide(char16_t* to, uint32_t units, const char16_t* from) {
    uint32_t i = 0;
    // Stops one unit short of `units` to leave room for the terminator: with 4 units, "abcde"
    // becomes "abc" and a NUL. `units` must be at least 1, because the NUL is written even when
    // nothing is copied.
    for (; i + 1 < units && from[i] != 0; ++i) to[i] = from[i];
    to[i] = 0;
}

static void ZeroBytes(void* data, size_t size) {
    // The volatile writes keep the compiler from turning the loop into a call of memset, which a
    // program without a C runtime does not have, and from dropping it when the memory is not read
    // again.
    volatile unsigned char* bytes = (volatile unsigned char*)data;
    for (size_t i = 0; i < size; ++i) bytes[i] = 0;
}

static int32_t ParseNumber(const char16_t* text) {
    int32_t value = 0;
    // Reads leading decimal digits and stops at the first other character: "2525" goes through 2,
    // 25, 252 and 2525, and an empty text gives 0.
    for (; *text >= u'0' && *text <= u'9'; ++text) value = value * 10 + (*text - u'0');
    return value;
}

/* A record filled with a pattern, so that a call that writes nothing shows. */
static void Poison(ZQFailure* record) {
    volatile unsigned char* bytes = (volatile unsigned char*)record;
    for (size_t i = 0; i < sizeof *record; ++i) bytes[i] = 0xA5;
    // Set last, over the pattern, because the library checks the size before it fills the record;
    // with the pattern left in it the call would be refused.
    record->size = sizeof *record;
}

// The caller passes the size it stored itself, as one check alters it on purpose. The pattern is
// compared from just behind the size field, which relies on that field being the first.
static int Untouched(const ZQFailure* record, uint32_t size) {
    const unsigned char* bytes = (const unsigned char*)record;
    for (size_t i = sizeof record->size; i < sizeof *record; ++i) {
        if (bytes[i] != 0xA5) return 0;
    }
    return record->size == size;
}

/* The failure record of `handle`'s last send; cause 0xFFFFFFFF when it cannot be read. */
static ZQFailure lastFailure;
static const ZQFailure* ReadFailure(HANDLE library, IEMail* handle) {
    EmailGetLastFailureFn read =
        (EmailGetLastFailureFn)GetProcAddress(library, "EmailGetLastFailure");
    Poison(&lastFailure);
    // A missing export and a refused call end alike: the cause becomes a value that the checks
    // below tell apart from both success and a real failure.
    if (read == NULL || read(handle, &lastFailure) != ZQ_OK) lastFailure.cause = 0xFFFFFFFFu;
    return &lastFailure;
}

/* ---- The library ------------------------------------------------------------ */
static HANDLE LoadBesideHost(void) {
    static char16_t path[1024];
    // NULL asks for the path of the host program itself. The limit of 1000 leaves at least 24 of
    // the 1024 units for the library's name, which needs 12 with its NUL.
    uint32_t length = GetModuleFileNameW(NULL, path, 1000);
    while (length > 0 && path[length - 1] != u'\\' && path[length - 1] != u'/') --length;
    // The loop above cut the path right behind its last separator: `C:\t\host.exe`, 13 units long,
    // is cut to 5, so the name is written over "host.exe".
    CopyWide(path + length, 1024 - length, u"ZQEmail.dll");
    return LoadLibraryW(path);
}

static int32_t callbackFirst = 0;
static int32_t callbackSecond = 0;
// Keeps both arguments and returns their sum, so one call shows that the values arrive in order
// and that the result travels back through the library.
static int32_t HostCallback(int32_t first, int32_t second) {
    callbackFirst = first;
    callbackSecond = second;
    return first + second;
}

static void CheckCreator(KXCreateObjectFn create, KXCanUnloadNowFn canUnload) {
    // A marker that is never dereferenced. It is neither null nor a real object, so a refused call
    // that wrote to the out parameter, even a null, would show.
    void* creator = (void*)0x1;
    ExpectCode(create(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_EMAIL, NULL), ZQ_E_CREATE_NULL_OUT,
               "KXCreateObject refuses a null out");
    ExpectCode(create(ZQ_INTERFACE_VERSION + 1, ZQ_OBJECT_ID_EMAIL, &creator),
               ZQ_E_CREATE_VERSION_TOO_NEW, "KXCreateObject refuses a newer version");
    ExpectCode(create(ZQ_INTERFACE_VERSION, 0x6000, &creator), ZQ_E_CREATE_UNKNOWN_OBJECT,
               "KXCreateObject refuses another object id");
    Expect(creator == (void*)0x1, "a refused KXCreateObject leaves out alone");
    Expect(canUnload() == 1, "nothing held: the library may be unloaded");

    ExpectCode(create(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_EMAIL, &creator), ZQ_OK,
               "KXCreateObject hands out the creator");
    // Both values mean that no creator was handed out, and every call from here on goes through
    // its vtable.
    if (creator == NULL || creator == (void*)0x1) return;
    void* second = NULL;
    create(ZQ_INTERFACE_VERSION, ZQ_OBJECT_ID_EMAIL, &second);
    Expect(second == creator, "the creator is one singleton");
    // The second KXCreateObject took a reference of its own. Without this Release the creator
    // would stay held, and the last check of this function would find the library still in use.
    CREATOR(second)->Release(second);

    void* query = (void*)0x2;
    ExpectCode(CREATOR(creator)->QueryInterface(creator, 1, NULL), ZQ_E_CREATOR_QUERY_NULL_OUT,
               "creator slot 2 without out");
    ExpectCode(CREATOR(creator)->QueryInterface(creator, 1, &query), ZQ_E_CREATOR_QUERY_UNSUPPORTED,
               "creator slot 2");
    Expect(query == (void*)0x2, "creator slot 2 leaves out alone");
    Expect(CREATOR(creator)->GetObjectId(creator) == ZQ_OBJECT_ID_EMAIL, "creator slot 4");
    // AddRef and Release return 0 here whatever the count is, so their results say nothing about
    // the references left. What the count does is seen through KXCanUnloadNow instead.
    Expect(CREATOR(creator)->AddRef(creator) == 0, "creator slot 1");
    Expect(CREATOR(creator)->Release(creator) == 0, "creator slot 0");
    Expect(canUnload() == 0, "a held creator keeps the library loaded");

    void* mail = CREATOR(creator)->CreateInstance(creator);
    Expect(mail != NULL, "creator slot 5 makes a mail object");
    void* other = CREATOR(creator)->CreateInstance(creator);
    Expect(other != NULL && other != mail, "each CreateInstance makes its own object");
    // Gives back the last reference to the creator while both mail objects live on; the calls
    // below show that they work without it.
    Expect(CREATOR(creator)->Release(creator) == 0, "the creator is given back");
    if (mail == NULL || other == NULL) return;

    const MailVtbl* v = MAIL(mail);
    ExpectCode(v->QueryInterface(mail, 1, NULL), ZQ_E_MAIL_QUERY_NULL_OUT,
               "mail slot 2 without out");
    ExpectCode(v->QueryInterface(mail, 1, &query), ZQ_E_MAIL_QUERY_UNSUPPORTED, "mail slot 2");
    Expect(v->ReservedOp1(mail, (void*)1, (void*)2) == 0, "mail slot 4");
    Expect(v->ReservedOp2(mail, 7) == 0, "mail slot 5");
    Expect(v->ReservedOp3(mail) == 0, "mail slot 6");

    ReplyRecord reply;
    ZeroBytes(&reply, sizeof reply);
    ExpectCode(v->Dispatch(mail, NULL, 0, &reply), ZQ_E_DISPATCH_NULL_RECORD,
               "mail slot 7, no record");
    CommandRecord unknown = {0, 0x12345, 0, 0};
    ExpectCode(v->Dispatch(mail, &unknown, 0, &reply), ZQ_E_DISPATCH_UNKNOWN_COMMAND,
               "mail slot 7, unknown command");

    static SmtpInfo info;
    ZeroBytes(&info, sizeof info);
    // The record is all zeros, so the empty server name is what gets it refused; a name and a port
    // are then enough for it to be accepted.
    ExpectCode(v->SetSmtpInfo(mail, &info), ZQ_E_SETINFO_EMPTY_SERVER, "mail slot 8, empty server");
    CopyWide(info.server, SMTP_INFO_SERVER_UNITS, u"127.0.0.1");
    info.port = 25;
    ExpectCode(v->SetSmtpInfo(mail, &info), ZQ_OK, "mail slot 8");
    // This send and the next are refused for their recipients, so no server needs to listen on
    // port 25.
    ExpectCode(v->SendEMail(mail, NULL, u"s", u"b", HostCallback), ZQ_E_SEND_NULL_RECIPIENTS,
               "mail slot 9, null recipients");
    ExpectCode(v->SendEMail(mail, u"", u"s", u"b", HostCallback), ZQ_E_SEND_EMPTY_RECIPIENTS,
               "mail slot 9, empty recipients");
    // Slot 10 takes no callback: it calls the one handed over with the refused sends above, which
    // must therefore come first. 3 and 4 must arrive in that order and come back as 7.
    Expect(v->InvokeCallback(mail, 3, 4) == 7 && callbackFirst == 3 && callbackSecond == 4,
           "mail slot 10 calls the host's callback");

    Expect(v->AddRef(mail) == 0, "mail slot 1");
    Expect(v->Release(mail) == 0, "mail slot 0 keeps a referenced object");
    // The object was made with one reference: AddRef made it two, the first Release one, and this
    // one none. `mail` must not be used after this line.
    Expect(v->Release(mail) == 0, "mail slot 0 destroys the object at its last reference");
    Expect(canUnload() == 0, "another object keeps the library loaded");
    // The last object the host holds; only after this does the module count reach zero and
    // KXCanUnloadNow change from 0 to 1.
    MAIL(other)->Release(other);
    Expect(canUnload() == 1, "all given back: the library may be unloaded");
}

static void CheckFlatExports(HANDLE library, KXCanUnloadNowFn canUnload) {
    EmailInitFn init = (EmailInitFn)GetProcAddress(library, "EmailInit");
    EmailSetSMTPInfoFn setInfo = (EmailSetSMTPInfoFn)GetProcAddress(library, "EmailSetSMTPInfo");
    EmailSendFn send = (EmailSendFn)GetProcAddress(library, "EmailSend");
    EmailUninitFn uninit = (EmailUninitFn)GetProcAddress(library, "EmailUninit");
    Expect(init && setInfo && send && uninit, "the four flat exports are there");
    if (!(init && setInfo && send && uninit)) return;

    IEMail* handle = init();
    Expect(handle != NULL, "EmailInit");
    // Every argument is null or zero at once, so the code that comes back shows which of them is
    // looked at first.
    ExpectCode(setInfo(NULL, NULL, 0, NULL, NULL, 0, NULL, NULL, NULL, NULL),
               ZQ_E_SETINFO_NULL_HANDLE, "EmailSetSMTPInfo checks the handle first");
    ExpectCode(setInfo(handle, u"127.0.0.1", 25, u"", u"", 0, u"", u"", NULL, NULL), ZQ_OK,
               "EmailSetSMTPInfo");
    ExpectCode(send(NULL, u"a@b", u"", u"", NULL), ZQ_E_SEND_NULL_HANDLE, "EmailSend null handle");
    // This refused send is what the failure record read further down describes. Another send on
    // the handle in between would replace it.
    ExpectCode(send(handle, NULL, u"", u"", NULL), ZQ_E_SEND_NULL_RECIPIENTS,
               "EmailSend null recipients");
    EmailGetLastFailureFn getFailure =
        (EmailGetLastFailureFn)GetProcAddress(library, "EmailGetLastFailure");
    Expect(getFailure != NULL, "the failure record export is there");
    if (getFailure != NULL) {
        static ZQFailure record;
        Poison(&record);
        ExpectCode(getFailure(NULL, &record), ZQ_E_SEND_NULL_HANDLE,
                   "EmailGetLastFailure null handle");
        Expect(Untouched(&record, sizeof record), "a null handle writes nothing");
        // A null handle, a null record and a wrong size share one code, so the code alone does not
        // say which was wrong; for the handle and the size, the untouched pattern is checked as
        // well.
        ExpectCode(getFailure(handle, NULL), ZQ_E_SEND_NULL_HANDLE, "EmailGetLastFailure null out");
        // One byte short, 2599 for a record of 2600. The library takes only the exact size, and
        // Untouched is given the same altered value to compare with.
        record.size = sizeof record - 1;
        ExpectCode(getFailure(handle, &record), ZQ_E_SEND_NULL_HANDLE,
                   "EmailGetLastFailure another size");
        Expect(Untouched(&record, sizeof record - 1), "another size writes nothing");
        record.size = sizeof record;
        ExpectCode(getFailure(handle, &record), ZQ_OK, "EmailGetLastFailure");
        // The size is written out as 2600 rather than as sizeof: the host is compiled with the
        // library's header, so a changed layout would alter sizeof unnoticed but fails here.
        Expect(record.size == 2600 && record.cause == ZQ_CAUSE_INPUT &&
                   record.step == ZQ_STEP_NONE && record.reply_code == 0 && record.reason[0] != 0 &&
                   record.server_reply[0] == 0,
               "a null recipient list is the host's input");
    }
    EmailSetOAuth2TokenFn setToken =
        (EmailSetOAuth2TokenFn)GetProcAddress(library, "EmailSetOAuth2Token");
    Expect(setToken != NULL, "the OAuth 2.0 export is there");
    if (setToken != NULL) {
        ExpectCode(setToken(NULL, u"token"), ZQ_E_SEND_NULL_HANDLE,
                   "EmailSetOAuth2Token null handle");
        ExpectCode(setToken(handle, u"token"), ZQ_OK, "EmailSetOAuth2Token");
        ExpectCode(setToken(handle, NULL), ZQ_OK, "EmailSetOAuth2Token clears");
    }
    uninit(handle);

    /* Slot 3 on its own, as `delete object` compiles under MSVC. */
    void* object = init();
    Expect(object != NULL, "a second EmailInit");
    if (object != NULL) {
        // EmailInit's handle is itself the mail object, so its vtable can be called. Flag bit 0
        // also frees the memory: afterwards only the address may be compared, and EmailUninit must
        // not follow.
        void* result = MAIL(object)->Destructor(object, 1);
        Expect(result == object, "mail slot 3 returns the object's address");
    }
    Expect(canUnload() == 1, "the flat functions leave the module count alone");
}

/* The settings and then the test mail, as the product's settings dialog
 * sends them: one command record each, its payload right behind it. */
static void SendTestMail(HANDLE library, const char16_t* port, const char16_t* login,
                         const char16_t* password, const char16_t* to) {
    EmailInitFn init = (EmailInitFn)GetProcAddress(library, "EmailInit");
    EmailUninitFn uninit = (EmailUninitFn)GetProcAddress(library, "EmailUninit");
    void* mail = init();
    if (mail == NULL) {
        Expect(0, "EmailInit for the test mail");
        return;
    }
    // The payload has to lie directly behind the command record, because its offset is given below
    // as the size of that record; padding between the two members would make the offset wrong.
    static struct {
        CommandRecord command;
        SmtpInfo info;
    } settings;
    static struct {
        CommandRecord command;
        TestMailPayload payload;
    } test;
    ReplyRecord reply;
    ZeroBytes(&settings, sizeof settings);
    ZeroBytes(&test, sizeof test);
    ZeroBytes(&reply, sizeof reply);
    settings.command.command_id = EMAIL_CMD_SET_SMTP_INFO;
    settings.command.payload_offset = sizeof(CommandRecord);
    // The limit covers the command record and its payload together, not the payload alone.
    settings.command.payload_limit = sizeof settings;
    CopyWide(settings.info.server, SMTP_INFO_SERVER_UNITS, u"127.0.0.1");
    settings.info.port = ParseNumber(port);
    CopyWide(settings.info.login, SMTP_INFO_LOGIN_UNITS, login);
    CopyWide(settings.info.password, SMTP_INFO_PASSWORD_UNITS, password);
    settings.info.flags = SMTP_FLAG_SSL | SMTP_FLAG_EXTENDED;
    CopyWide(settings.info.task_name, SMTP_INFO_TASK_NAME_UNITS, u"Nightly backup");
    // Both commands go to the same object, and this one must come first: the test mail carries
    // recipients and a subject but no server, and is sent with the settings stored here.
    ExpectCode(MAIL(mail)->Dispatch(mail, &settings.command, 0, &reply), ZQ_OK,
               "command 0xE00B0 takes the settings");
    test.command.command_id = EMAIL_CMD_SEND_TEST_MAIL;
    test.command.payload_offset = sizeof(CommandRecord);
    test.command.payload_limit = sizeof test;
    CopyWide(test.payload.recipients, TEST_MAIL_RECIPIENTS_UNITS, to);
    CopyWide(test.payload.subject, TEST_MAIL_SUBJECT_UNITS, u"Test mail \u00fc");
    ExpectCode(MAIL(mail)->Dispatch(mail, &test.command, 0, &reply), ZQ_OK,
               "command 0xE00B1 delivers the test mail");
    // Wipes the copy of the password in this static record, which would otherwise stay in memory
    // until the process ends.
    ZeroBytes(&settings.info.password, sizeof settings.info.password);
    uninit(mail);
}

/* One mail through the flat exports: over TLS (STARTTLS) when `tls`, else plain. */
static ResultCode SendThroughExports(HANDLE library, const char16_t* port, const char16_t* login,
                                     const char16_t* password, const char16_t* to, int tls) {
    // The exports are looked up anew on each call, because the library may have been unloaded and
    // loaded again since the last one, perhaps at another address.
    EmailInitFn init = (EmailInitFn)GetProcAddress(library, "EmailInit");
    EmailSetSMTPInfoFn setInfo = (EmailSetSMTPInfoFn)GetProcAddress(library, "EmailSetSMTPInfo");
    EmailSendFn send = (EmailSendFn)GetProcAddress(library, "EmailSend");
    EmailUninitFn uninit = (EmailUninitFn)GetProcAddress(library, "EmailUninit");
    if (!(init && setInfo && send && uninit)) return ZQ_E_SEND_FAILED;
    IEMail* handle = init();
    ExpectCode(setInfo(handle, u"127.0.0.1", ParseNumber(port), login, password,
                       tls ? SMTP_FLAG_SSL : 0, u"", u"", u"Nightly backup", u"backup@example.org"),
               ZQ_OK, "settings for the mail");
    // Subject and body both hold letters outside ASCII, and the body a CR LF, so the mail
    // exercises more than plain one-line text.
    ResultCode result = send(handle, to, u"Backup finished \u00e9\u00e8",
                             u"The backup task finished.\r\nGr\u00fc\u00dfe", HostCallback);
    // Must be read before EmailUninit, as the record belongs to the handle. The copy in
    // lastFailure outlives it, and SendOneMail looks at it later.
    const ZQFailure* failure = ReadFailure(library, handle);
    if (result == ZQ_OK) {
        Expect(failure->cause == ZQ_CAUSE_NONE && failure->reason[0] == 0,
               "a mail sent leaves an empty failure record");
    } else {
        // The second comparison is needed because the value ReadFailure sets for an unreadable
        // record is not ZQ_CAUSE_NONE either and would pass as a real cause.
        Expect(failure->cause != ZQ_CAUSE_NONE && failure->cause != 0xFFFFFFFFu &&
                   failure->reason[0] != 0,
               "a failed mail leaves its failure record");
    }
    uninit(handle);
    // A failed send is not counted as a failed check here: only the caller knows whether this
    // server was meant to be refused.
    return result;
}

// Filled once by SendOneMail and then read by the functions below. In SendThroughExports and
// SendTestMail, parameters of the same names hide them.
static char16_t port[16], login[64], password[64], to[256];

/* The host sets SSL_CERT_FILE after the load: the library must see it, and
 * the change must replace the shared context that the first mail made. */
static void SendWithCaSetAfterLoad(HANDLE library, const char16_t* caFile) {
    // Needs a start without a usable SSL_CERT_FILE in the environment; with one, this mail would
    // already go and the check would fail.
    ExpectCode(SendThroughExports(library, port, login, password, to, 1), ZQ_E_SEND_FAILED,
               "without SSL_CERT_FILE the server is refused");
    // Changes the environment of the process, but not the copy a C runtime took at its start, so
    // the second mail goes only if the library looks at the process's own.
    Expect(SetEnvironmentVariableW(u"SSL_CERT_FILE", caFile) != 0, "SetEnvironmentVariableW");
    ExpectCode(SendThroughExports(library, port, login, password, to, 1), ZQ_OK,
               "SSL_CERT_FILE set after the load is honoured");
}

/* Plain and TLS mails, FreeLibrary, the module gone, loaded again, TLS again. */
static HANDLE SendUnloadAndReload(HANDLE library, const char16_t* plainPort) {
    ExpectCode(SendThroughExports(library, plainPort, login, password, to, 0), ZQ_OK,
               "a plain mail before the unload");
    ExpectCode(SendThroughExports(library, port, login, password, to, 1), ZQ_OK,
               "a TLS mail before the unload");
    KXCanUnloadNowFn canUnload = (KXCanUnloadNowFn)GetProcAddress(library, "KXCanUnloadNow");
    Expect(canUnload != NULL && canUnload() == 1, "unloadable after the mails");
    // The host loaded the library once, so this one call should drop the last reference.
    // `canUnload` and every other pointer into the library are dead from here on.
    Expect(FreeLibrary(library) != 0, "FreeLibrary");
    // A success from FreeLibrary only says that the count went down. That the module is gone shows
    // here, and GetModuleHandleW adds no reference of its own.
    Expect(GetModuleHandleW(u"ZQEmail.dll") == NULL, "FreeLibrary unmapped ZQEmail.dll");
    library = LoadBesideHost();
    Expect(library != NULL, "ZQEmail.dll loads again");
    if (library != NULL) {
        ExpectCode(SendThroughExports(library, port, login, password, to, 1), ZQ_OK,
                   "a TLS mail after the reload");
    }
    // The caller has to go on with this handle, as the old one is no longer valid. It is null when
    // the second load failed.
    return library;
}

// Picks one scenario, the first that is set: the test mail, the CA file after the load, the unload
// and reload, else a single TLS mail. The expected failure counts only for that last one. The
// library's handle is returned because the reload replaces it.
static HANDLE SendOneMail(HANDLE library) {
    static char16_t untrusted[4], testMail[4], caFile[1024], plainPort[16];
    if (GetEnvironmentVariableW(u"ZQ_HOST_SMTP_PORT", port, 16) == 0) return library;
    GetEnvironmentVariableW(u"ZQ_HOST_LOGIN", login, 64);
    GetEnvironmentVariableW(u"ZQ_HOST_PASSWORD", password, 64);
    GetEnvironmentVariableW(u"ZQ_HOST_TO", to, 256);
    // Only whether the variable has a value matters, not which: "0" gives length 1, and "false",
    // too long for the buffer, gives the needed size 6. Both switch it on.
    const int expectFailure = GetEnvironmentVariableW(u"ZQ_HOST_EXPECT_FAILURE", untrusted, 4) != 0;
    if (GetEnvironmentVariableW(u"ZQ_HOST_TEST_MAIL", testMail, 4) != 0) {
        SendTestMail(library, port, login, password, to);
        return library;
    }
    if (GetEnvironmentVariableW(u"ZQ_HOST_CA_AFTER_LOAD", caFile, 1024) != 0) {
        SendWithCaSetAfterLoad(library, caFile);
        return library;
    }
    if (GetEnvironmentVariableW(u"ZQ_HOST_PLAIN_PORT", plainPort, 16) != 0) {
        return SendUnloadAndReload(library, plainPort);
    }
    ExpectCode(SendThroughExports(library, port, login, password, to, 1),
               expectFailure ? ZQ_E_SEND_FAILED : ZQ_OK,
               expectFailure ? "EmailSend refuses the server" : "EmailSend delivers the mail");
    if (expectFailure) {
        // lastFailure still holds the record of the send just above. A TLS failure must also name
        // a remedy; a refused connection need not.
        Expect((lastFailure.cause == ZQ_CAUSE_TLS && lastFailure.step == ZQ_STEP_TLS_HANDSHAKE &&
                lastFailure.remedy[0] != 0) ||
                   (lastFailure.cause == ZQ_CAUSE_CONNECT && lastFailure.step == ZQ_STEP_CONNECT),
               "the failure record says TLS or a refused connection");
    }
    return library;
}

// Without a C runtime there is no main, no arguments and no exit code to return, so the function
// ends in ExitProcess. The creator is checked first, while nothing is held, as those checks expect
// a module count of zero at their start.
void HostMain(void) {
    HANDLE library = LoadBesideHost();
    Expect(library != NULL, "LoadLibraryW loads ZQEmail.dll by its absolute path");
    if (library != NULL) {
        KXCreateObjectFn create = (KXCreateObjectFn)GetProcAddress(library, "KXCreateObject");
        KXCanUnloadNowFn canUnload = (KXCanUnloadNowFn)GetProcAddress(library, "KXCanUnloadNow");
        Expect(create != NULL && canUnload != NULL, "the module-system exports are there");
        if (create != NULL && canUnload != NULL) {
            CheckCreator(create, canUnload);
            CheckFlatExports(library, canUnload);
        }
        library = SendOneMail(library);
        if (library != NULL) {
            // Looked up again, since SendOneMail may have loaded the library anew and the earlier
            // pointer would then lead into unmapped memory.
            canUnload = (KXCanUnloadNowFn)GetProcAddress(library, "KXCanUnloadNow");
            Expect(canUnload != NULL && canUnload() == 1, "unloadable at the end");
            FreeLibrary(library);
            Expect(GetModuleHandleW(u"ZQEmail.dll") == NULL, "FreeLibrary unmapped ZQEmail.dll");
        }
    }
    Write("msvc_host: ");
    WriteNumber((uint32_t)passed, 10);
    Write(" passed, ");
    WriteNumber((uint32_t)failed, 10);
    Write(" failed\r\n");
    ExitProcess(failed == 0 ? 0 : 1);
}
