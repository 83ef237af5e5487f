// SPDX-License-Identifier: MIT
// The mail transaction: MAIL FROM, RCPT TO per recipient, DATA, the header,
// the body in SMTP data form and the end-of-data marker.
#include "smtp/SmtpTransfer.h"

#include <string>

namespace {

// The QUIT that follows the final dot in one write when commands are pipelined.
constexpr char kQuitLine[] = "QUIT\r\n";

// The end-of-data marker. The body ends with a line break already (one is
// added when the host's body lacks it), so the period begins a line of its
// own and the body arrives as the host gave it.
constexpr char kEndOfData[] = ".\r\n";

// The address a reply refused travels with the failure of its command.
void NameAddress(ECSmtp& error, const std::string& address) {
    SmtpFailure& failure = error.Failure();
    if (failure.ReplyCode != 0 && failure.Address.empty()) failure.Address = address;
}

void SendRecipients(SmtpChannel& channel, const std::vector<Recipient>& list) {
    for (const Recipient& recipient : list) {
        try {
            channel.Exchange(CMD_RCPT_TO, MessageComposer::RcptToLine(recipient));
        } catch (ECSmtp& error) {
            NameAddress(error, recipient.Mail);
            throw;
        }
    }
}

// After the 354: the header and body gathered in DataBuf with the final dot
// (and, when `pipelining`, the QUIT), and the dot's reply judged.
void SendMessageData(SmtpChannel& channel, const MessageComposer& message,
                     const std::string& header, BodyEncoding encoding, bool pipelining,
                     SmtpSession& session) {
    // Header and body are only sent; the server answers the end of data.
    // They are gathered in DataBuf, and the end-of-data marker leaves with
    // the last of them, so that a small message is one write.
    const SmtpCommandEntry* block = LookupCommand(CMD_DATA_BLOCK);
    const SmtpCommandEntry* end = LookupCommand(CMD_DATA_END);
    // Until the end-of-data marker has gone out, the server reads every byte
    // as message data: a transmission broken off in between leaves no state
    // in which it would take a QUIT.
    try {
        channel.QueueData(header.data(), header.size(), block);
        ChannelDataSink body(channel, block);
        message.WriteBody(encoding, body);
        channel.QueueData(kEndOfData, sizeof kEndOfData - 1, end);
        if (pipelining) {
            // The QUIT leaves with the final dot, in the same write.
            channel.QueueData(kQuitLine, sizeof kQuitLine - 1, end);
        }
        channel.FlushQueuedData(end);
        // The reply's diagnostic quotes SendBuf as the line that was sent:
        // the marker, not the last piece of the message gathered with it.
        channel.ComposeLine(kEndOfData);
    } catch (...) {
        channel.MarkUnsound();
        throw;
    }
    if (!pipelining) {
        channel.AwaitReply(end);
        return;
    }
    // The dot's reply decides; the QUIT already sent is answered either way.
    try {
        channel.AwaitPipelinedReply(end);
    } catch (...) {
        session.EndAfterPipelinedQuit();
        throw;
    }
    session.EndAfterPipelinedQuit();
}

}  // namespace

void TransferMessage(SmtpChannel& channel, const MessageComposer& message, SmtpSession& session) {
    const ServerCapabilities& server = session.Capabilities();
    if (message.GetFromAddress().empty()) {
        THROW_SMTP(ERR_NO_SENDER, kNoAdditionalInfo);
    }
    message.RefuseAddressesTheServerCannotTake(server.Traits);
    // The body's lines are scanned once, before MAIL FROM, which declares an
    // 8-bit body; the header declares the encoding too.
    const BodyEncoding encoding = message.ChooseBodyEncoding(server.Traits);

    // RFC 2920: with PIPELINING the envelope goes in as few writes as SendBuf
    // allows; a mail without recipients fails as in lock-step.
    if (server.Offers("PIPELINING") && !message.GetToList().empty()) {
        // Built before DATA: once the server has answered 354, every byte is
        // message data.
        const std::string header = message.BuildHeader(encoding);
        std::vector<PipelinedCommand> envelope;
        envelope.reserve(message.GetToList().size() + message.GetCcList().size() + 2);
        envelope.push_back(
            {CMD_MAIL_FROM, message.MailFromLine(encoding), message.GetFromAddress()});
        for (const std::vector<Recipient>* list : {&message.GetToList(), &message.GetCcList()}) {
            for (const Recipient& recipient : *list) {
                envelope.push_back(
                    {CMD_RCPT_TO, MessageComposer::RcptToLine(recipient), recipient.Mail});
            }
        }
        envelope.push_back({CMD_DATA, "DATA\r\n", std::string()});
        SendPipelinedEnvelope(channel, envelope);
        SendMessageData(channel, message, header, encoding, true, session);
        return;
    }

    try {
        channel.Exchange(CMD_MAIL_FROM, message.MailFromLine(encoding));
    } catch (ECSmtp& error) {
        NameAddress(error, message.GetFromAddress());
        throw;
    }

    if (message.GetToList().empty()) {
        THROW_SMTP(ERR_NO_RECIPIENTS, kNoAdditionalInfo);
    }
    SendRecipients(channel, message.GetToList());
    SendRecipients(channel, message.GetCcList());

    // Built before DATA: once the server has answered 354, every byte is
    // message data, and a QUIT after a failure here would be taken as such.
    const std::string header = message.BuildHeader(encoding);

    channel.Exchange(CMD_DATA, "DATA\r\n");
    SendMessageData(channel, message, header, encoding, false, session);
}
