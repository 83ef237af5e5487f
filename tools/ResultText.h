// The meaning of each result code the library returns, in words.
#pragma once

#include "ZQEmail.h"

namespace zqmail {

const char* MeaningOf(ResultCode code);

}  // namespace zqmail
