// SPDX-License-Identifier: MIT
// Reading replies: the final line of a reply, the EHLO keyword test, and a
// reply's lines for the debug output. Pure text work, no buffers of the channel.
#pragma once

#include <cstddef>

struct SmtpFailure;

// Looks for the final line of a reply among the complete lines of the
// `size` bytes at `text` from `from` on. A line is complete when it ends
// with CR LF. The final line has three digits followed by a space, or is the
// three digits and CR LF alone; continuation lines carry a hyphen after the
// code. Returns the code, or -1; `from` moves past the complete lines examined.
int FindFinalReplyLine(const char* text, size_t size, size_t& from);

// True when `keyword` stands as a whole word of an extension line of `reply`.
bool ReplyHasKeyword(const char* reply, const char* keyword);

// The reply's lines (CR LF dropped, joined by LF) and its enhanced status
// code (RFC 3463, from the last line that has one) into `failure`.
void DescribeReply(const char* reply, SmtpFailure& failure);

// Each line of a complete reply to the debug output channel, marked "<-- ".
// Never fails.
void WriteReplyToDebugOutput(const char* reply, size_t size) noexcept;
