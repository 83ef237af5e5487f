// SPDX-License-Identifier: MIT
// Reading replies: the final line of a reply, the EHLO keyword test, and a
// reply's lines for the debug output. Pure text work, no buffers of the channel.
#pragma once

#include <cstddef>

struct SmtpFailure;

// What FindFinalReplyLine finds besides a code.
constexpr int kNoFinalLineYet = -1;
constexpr int kNoReplyLine = -2;

// Looks for the final line of a reply among the complete lines of the
// `size` bytes at `text` from `from` on. A line is complete when it ends at
// LF (the CR before it, which RFC 5321 asks for, is not required). A reply
// line is three digits alone, or three digits followed by a space (the final
// line) or a hyphen (a continuation line). Returns the final line's code;
// kNoFinalLineYet when the complete lines hold none; kNoReplyLine, with
// `from` at that line, when a complete line is no reply line at all (a
// server on the wrong port, such as an SSH or HTTP server). Otherwise `from`
// moves past the lines examined.
int FindFinalReplyLine(const char* text, size_t size, size_t& from);

// Raises ERR_UNDEFINED_RESPONSE quoting the line that is no reply (at
// `lineStart` of the `size` bytes received); what was received up to it goes
// to the debug output first, so that a reader of the exchange sees what answered.
[[noreturn]] void RaiseNoReply(const char* text, size_t lineStart, size_t size);

// True when `keyword` stands as a whole word of an extension line of `reply`.
bool ReplyHasKeyword(const char* reply, const char* keyword);

// The reply's lines (CR LF dropped, joined by LF) and its enhanced status
// code (RFC 3463, from the last line that has one) into `failure`.
void DescribeReply(const char* reply, SmtpFailure& failure);

// Each line of a complete reply to the debug output channel, marked "<-- ".
// Never fails.
void WriteReplyToDebugOutput(const char* reply, size_t size) noexcept;
