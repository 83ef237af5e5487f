/*
 * Turns a result code into a fixed English phrase by looking it up in a constant table, with a
 * general phrase for a code the table lacks.
 */
#include "ResultText.h"

namespace zqmail {

namespace {

struct KnownCode {
    ResultCode code;
    // Points at a string literal, so it stays valid for the whole run and nobody frees it.
    const char* meaning;
};

// Row order matters only if two rows share a code: the earlier one wins, and the compiler does not
// report the duplicate as it would in a switch.
constexpr KnownCode kKnownCodes[] = {
    {ZQ_OK, "success: the server accepted the mail"},
    {ZQ_E_CREATE_VERSION_TOO_NEW, "KXCreateObject: interface version too new"},
    {ZQ_E_CREATE_NULL_OUT, "KXCreateObject: no output pointer"},
    {ZQ_E_CREATE_UNKNOWN_OBJECT, "KXCreateObject: object id not served"},
    {ZQ_E_MAIL_QUERY_NULL_OUT, "mail object QueryInterface: no output pointer"},
    {ZQ_E_MAIL_QUERY_UNSUPPORTED, "mail object QueryInterface: interface not supported"},
    {ZQ_E_SETINFO_NULL_HANDLE, "settings: the handle is null"},
    {ZQ_E_SETINFO_BAD_SERVER, "settings: server missing or 260 or more characters long"},
    {ZQ_E_CREATOR_QUERY_NULL_OUT, "creator QueryInterface: no output pointer"},
    {ZQ_E_CREATOR_QUERY_UNSUPPORTED, "creator QueryInterface: interface not supported"},
    {ZQ_E_SETINFO_NULL_LOGIN, "settings: the login is null"},
    {ZQ_E_SETINFO_NULL_RESERVED1, "settings: a reserved text is null"},
    {ZQ_E_SEND_NULL_HANDLE, "send: the handle is null"},
    {ZQ_E_DISPATCH_NULL_RECORD, "command: command or reply record is null"},
    {ZQ_E_DISPATCH_UNKNOWN_COMMAND, "command: command id not handled"},
    {ZQ_E_DISPATCH_SETINFO_NO_PAYLOAD, "command: settings record missing"},
    {ZQ_E_DISPATCH_TESTMAIL_NO_PAYLOAD, "command: test mail record missing"},
    {ZQ_E_SETINFO_EMPTY_SERVER, "settings: the server is empty"},
    {ZQ_E_SIBLING_UNAVAILABLE, "a sibling module (logger or options) is not available"},
    {ZQ_E_SEND_NULL_RECIPIENTS, "send: no recipient list"},
    {ZQ_E_SEND_EMPTY_RECIPIENTS, "send: the recipient list is empty"},
    {ZQ_E_SEND_FAILED, "send: the SMTP exchange failed"},
    {ZQ_E_OUT_OF_MEMORY, "memory ran out"},
};

}  // namespace

// Scans the rows from the top, success included, so ZQ_E_SEND_FAILED gives "send: the SMTP
// exchange failed". The result is never null.
const char* MeaningOf(ResultCode code) {
    for (const KnownCode& known : kKnownCodes) {
        if (known.code == code) return known.meaning;
    }
    // A code added to the library without a row above ends here.
    return "unknown result code";
}

}  // namespace zqmail
