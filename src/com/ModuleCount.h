// SPDX-License-Identifier: MIT
// The process-wide count of references that keep the library loaded.
#pragma once

#include <cstdint>

namespace zq {

void ModuleCountIncrement();
void ModuleCountDecrement();
int32_t ModuleCount();

}  // namespace zq
