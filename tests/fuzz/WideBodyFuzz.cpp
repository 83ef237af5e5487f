// SPDX-License-Identifier: MIT
// Fuzz target for a UTF-16 body entry streamed into the message: the input's
// bytes are the entry's UTF-16 units (up to the first NUL unit), and its first
// byte also says whether the body goes quoted-printable when it need not. The
// entry is converted, encoded and put in data form piece by piece as it is
// sent; the bytes sent over a local socket pair, unstuffed and decoded, must
// be its UTF-8 form with every line break as CR LF, ending in a CR LF (its
// own, or one added).
// Build and run: see tests/fuzz/CMakeLists.txt.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzChecks.h"
#include "smtp/MessageComposer.h"
#include "smtp/SmtpChannel.h"
#include "support/LocalSocketPair.h"
#include "unicode/Unicode.h"

namespace {

using fuzzcheck::DecodeQuotedPrintableChecked;
using fuzzcheck::Fault;
using fuzzcheck::WithCrLfBreaks;

// The longest input taken: its data form then fits in the socket pair's
// buffer, so a send never waits for a reader.
constexpr size_t kMaxInputBytes = 16384;

// Each line that begins with "." carries one more in front.
std::string Unstuffed(const std::string& wire) {
    std::string out;
    bool lineStart = true;
    for (size_t i = 0; i < wire.size(); ++i) {
        if (lineStart && wire[i] == '.') {
            if (i + 1 >= wire.size() || wire[i + 1] != '.') Fault("a line begins with one period");
            ++i;
        }
        out += wire[i];
        lineStart = wire[i] == '\n';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInputBytes) return 0;
    std::u16string text(size / 2, u'\0');
    std::memcpy(&text[0], data, text.size() * sizeof(char16_t));
    text.resize(unicode::WideLength(text.c_str(), text.size()));

    int pair[2];
    if (!fuzzsupport::MakeLocalSocketPair(pair)) Fault("no socket pair");
    std::string wire;
    bool quotedPrintable = false;
    {
        MessageComposer message;
        message.AddBodyLine(text.c_str());
        quotedPrintable = message.BodyNeedsQuotedPrintable() || (data[0] & 1) != 0;
        SmtpChannel channel;
        channel.AttachSocket(pair[0]);  // the channel closes it
        try {
            // Message data gathered in the channel, as the transfer gathers it.
            const SmtpCommandEntry* row = LookupCommand(CMD_DATA_BLOCK);
            ChannelDataSink sink(channel, row);
            message.WriteBody(quotedPrintable ? BODY_QUOTED_PRINTABLE : BODY_7BIT, sink);
            channel.FlushQueuedData(row);
        } catch (const ECSmtp& e) {
            std::fprintf(stderr, "%s\n", e.Describe().c_str());
            Fault("the body could not be sent");
        }
        wire = fuzzsupport::ReadWaitingBytes(pair[1]);
    }
    fuzzsupport::CloseDescriptor(pair[1]);

    std::string sent = Unstuffed(wire);
    if (quotedPrintable) sent = DecodeQuotedPrintableChecked(sent);
    // The body ends with one line break: the entry's own, else a CR LF added.
    const bool endsInBreak = !text.empty() && (text.back() == u'\r' || text.back() == u'\n');
    if (sent != WithCrLfBreaks(unicode::Utf16ToUtf8(text)) + (endsInBreak ? "" : "\r\n")) {
        Fault("the body sent differs from the entry");
    }
    return 0;
}
