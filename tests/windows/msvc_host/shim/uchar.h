// SPDX-License-Identifier: MIT
/* The one type of <uchar.h> the library's header needs, for a C host built
 * without a C runtime. */
#ifndef ZQ_HOST_UCHAR_H
#define ZQ_HOST_UCHAR_H
#include <stdint.h>
typedef uint_least16_t char16_t;
#endif
