// SPDX-License-Identifier: MIT
// Command pipelining (RFC 2920): the envelope's commands in groups, their
// replies read in order and judged one by one as in lock-step.
#include <exception>
#include <string>
#include <vector>

#include "smtp/SmtpTransfer.h"

namespace {

// Reads the replies of the group [first, end) of `commands`; raises the
// first refusal among them.
void JudgePipelinedReplies(SmtpChannel& channel, const std::vector<PipelinedCommand>& commands,
                           size_t first, size_t end) {
    std::exception_ptr refusal;
    for (size_t i = first; i < end; ++i) {
        const SmtpCommandEntry* row = LookupCommand(commands[i].Command);
        int replyCode = 0;
        try {
            replyCode = channel.ReceivePipelinedReply(row);
        } catch (...) {
            if (!refusal) {
                throw;
            }
            // The refusal decides; the connection is no longer in step.
            channel.MarkUnsound();
            break;
        }
        if (refusal) {
            // The server now reads message data: only closing ends that.
            if (commands[i].Command == CMD_DATA && replyCode == row->valid_reply_code) {
                channel.MarkUnsound();
            }
            continue;
        }
        if (replyCode != row->valid_reply_code) {
            try {
                // The diagnostic quotes the refused command's own line.
                channel.ComposeLine(commands[i].Line);
                channel.RaiseReplyError(row, replyCode, std::string());
            } catch (ECSmtp& error) {
                // The address the reply refused travels with the failure.
                if (error.Failure().Address.empty()) error.Failure().Address = commands[i].Address;
                refusal = std::current_exception();
            } catch (...) {
                refusal = std::current_exception();
            }
        }
    }
    if (refusal) {
        channel.ClearPendingReplies();
        std::rethrow_exception(refusal);
    }
}

}  // namespace

void SendPipelinedEnvelope(SmtpChannel& channel, const std::vector<PipelinedCommand>& commands) {
    size_t first = 0;
    while (first < commands.size()) {
        // A group is as many whole lines as SendBuf holds: the server's
        // replies to it fit its socket buffer, so reading them only after
        // the whole group has gone out cannot deadlock.
        std::string group;
        size_t end = first;
        while (end < commands.size() && group.size() + commands[end].Line.size() <= kSmtpMaxText) {
            group += commands[end].Line;
            ++end;
        }
        if (end == first) {
            channel.ComposeLine(commands[first].Line);  // refuses the line as lock-step would
        }
        channel.ComposeLine(group);
        channel.FlushSendBuf(LookupCommand(commands[first].Command));
        JudgePipelinedReplies(channel, commands, first, end);
        first = end;
    }
}
