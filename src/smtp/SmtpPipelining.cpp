// SPDX-License-Identifier: MIT
// Command pipelining (RFC 2920): the envelope's commands in groups, their
// replies read in order and judged one by one as in lock-step.
#include <exception>
#include <string>
#include <vector>

#include "smtp/CSmtp.h"

void CSmtp::SendPipelinedEnvelope(const std::vector<PipelinedCommand>& commands) {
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
            ComposeLine(commands[first].Line);  // refuses the line as lock-step would
        }
        ComposeLine(group);
        FlushSendBuf(LookupCommand(commands[first].Command));
        JudgePipelinedReplies(commands, first, end);
        first = end;
    }
}

void CSmtp::JudgePipelinedReplies(const std::vector<PipelinedCommand>& commands, size_t first,
                                  size_t end) {
    std::exception_ptr refusal;
    for (size_t i = first; i < end; ++i) {
        const SmtpCommandEntry* row = LookupCommand(commands[i].Command);
        int replyCode = 0;
        try {
            replyCode = ReceivePipelinedReply(row);
        } catch (...) {
            if (!refusal) {
                throw;
            }
            // The refusal decides; the connection is no longer in step.
            ConnectionSound = false;
            break;
        }
        if (refusal) {
            // The server now reads message data: only closing ends that.
            if (commands[i].Command == CMD_DATA && replyCode == row->valid_reply_code) {
                ConnectionSound = false;
            }
            continue;
        }
        if (replyCode != row->valid_reply_code) {
            try {
                // The diagnostic quotes the refused command's own line.
                ComposeLine(commands[i].Line);
                RaiseReplyError(row, replyCode, std::string());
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
        PendingReplies.clear();
        std::rethrow_exception(refusal);
    }
}

void CSmtp::EndPipelinedSession() noexcept {
    try {
        ReceivePipelinedReply(LookupCommand(CMD_QUIT));
    } catch (...) {
        // The message is delivered; the session ends either way.
    }
    EhloDone = false;
    PendingReplies.clear();
    CloseSocket();
}
