// Access to the product's sibling modules: the logger ("CodeLog", object id
// 0x6000) and the options module ("Options", object id 0x2D000). Each is
// loaded by name on its first request, and its entry point is looked up once
// per process; after a failed lookup every request of that module returns
// ZQ_E_SIBLING_UNAVAILABLE.
#pragma once

#include <cstdint>

#include "ZQEmail.h"
#include "ZQSiblings.h"

namespace zq {

// The logger, fetched at the first call that finds one and kept for the
// process's life (never released). Null while no logger can be obtained; each
// call then tries again.
ILog* CachedLogger() noexcept;

// A new options object, or null. The result is the module's entry-point result
// (ZQ_E_SIBLING_UNAVAILABLE when the module cannot be loaded); 0 with a null
// object when the module handed out a creator that is not the options creator
// or could not create the object. The caller releases the object.
ResultCode RequestOptions(IOptions** out) noexcept;

// Asks a new options object for the host's options record: true when the
// record was filled. The record is zero-filled first.
bool ReadHostOptions(OptionsRecord* record) noexcept;

}  // namespace zq
