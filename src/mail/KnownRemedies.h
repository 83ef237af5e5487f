// SPDX-License-Identifier: MIT
// Known remedies: the replies and failures users meet most often, each with
// what they can do about it. One table, matched on the reply code, the
// enhanced status and the words of the reply.
#pragma once

#include <cstdint>
#include <string>

// What is known of one failure that a remedy is chosen by.
struct FailureFacts {
    uint32_t Cause = 0;          // ZQ_CAUSE_*
    uint32_t Step = 0;           // ZQ_STEP_*
    int32_t ReplyCode = 0;       // 0: no reply
    std::string EnhancedStatus;  // "5.7.139"; empty when none
    // What the other side said in words: the reply's lines, an OAuth 2.0
    // error JSON, OpenSSL's reason for a failed handshake.
    std::string Words;
    uint16_t Port = 0;               // the server's port
    bool ConnectionRefused = false;  // nothing listened on the port
};

// The remedy of the first row that matches, or null when none does.
const char* KnownRemedy(const FailureFacts& facts);
