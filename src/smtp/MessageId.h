// SPDX-License-Identifier: MIT
// The Message-ID of a mail (RFC 5322 section 3.6.4): "<LOCAL@DOMAIN>", where
// LOCAL joins the time, the process id and random bits, and DOMAIN is the
// sender's domain.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Random octets in every identifier: 96 bits, so that mails sent at the same
// second by one process (from any number of threads) never meet, with no lock.
constexpr size_t kMessageIdRandomOctets = 12;

// The domain of `fromAddress` (after its last "@") when it is an ASCII
// dot-atom, else "zqemail.invalid".
std::string MessageIdDomain(const std::string& fromAddress);

// "<LOCAL@DOMAIN>": LOCAL is the time as 12 hexadecimal digits, the process id
// as 8 and the random octets as 24, all in lower case.
std::string ComposeMessageId(int64_t time, uint32_t processId,
                             const unsigned char (&random)[kMessageIdRandomOctets],
                             const std::string& domain);

// A new identifier for a mail from `fromAddress` sent at `time`, with random
// octets of the operating system's generator (drawn a block at a time for each thread, and
// again in a forked process); raises ERR_TLS when the generator fails.
std::string NewMessageId(int64_t time, const std::string& fromAddress);
