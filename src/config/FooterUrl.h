// SPDX-License-Identifier: MIT
// The product's web address for the test mail's footer: the key of the URL
// file for the user's edition, OEM brand and language.
#pragma once

#include <string>

#include "ZQSiblings.h"

namespace zq {

// The address the footer shows when the URL file gives none.
extern const char16_t* const FallbackFooterUrl;

// "Windows." + edition word, "_" + OEM name when there is one, "." +
// language word: the key of the URL file for this installation and record.
std::u16string FooterUrlKey(const OptionsRecord& record);

// The value of FooterUrlKey in `section` of kxprogramurls.ini (at most 259
// characters); empty when the section is empty, the host's options cannot be
// read, or the file, section or key is missing.
std::u16string LookupFooterUrl(const char16_t* section);

}  // namespace zq
