// SPDX-License-Identifier: MIT
// HMAC-MD5 (RFC 2104) over the project's own MD5.
#pragma once

#include <string>

#include "codec/Md5Digest.h"

// The 16-byte HMAC of `message` under `key`; a key longer than MD5's 64-byte
// block is replaced by its digest. Every intermediate value is wiped.
void HmacMd5(const std::string& key, const std::string& message,
             unsigned char (&out)[kMd5DigestSize]);
