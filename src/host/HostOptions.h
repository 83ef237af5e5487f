// SPDX-License-Identifier: MIT
// The host's options record, read through the options module of
// host/SiblingModules.h. A failed load of the module is logged.
#pragma once

#include "ZQEmail.h"
#include "ZQSiblings.h"

namespace zq {

// A new options object, or null, as RequestOptionsObject gives it; a result
// other than 0 is logged ("ZQ:Failed to Load lib ..."). The caller releases
// the object.
ResultCode RequestOptions(IOptions** out) noexcept;

// Asks a new options object for the host's options record: true when the
// record was filled. The record is zero-filled first.
bool ReadHostOptions(OptionsRecord* record) noexcept;

}  // namespace zq
