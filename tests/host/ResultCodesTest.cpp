// SPDX-License-Identifier: MIT
// The public list of result codes: one entry per code, every failure with the
// module's id in its middle bits, and the names a host compiles against.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "ZQEmail.h"

namespace {

struct Listed {
    ResultCode code;
    const char* name;
    const char* meaning;
};

#define ZQ_LISTED(name, value, meaning) Listed{name, #name, meaning},
const Listed kListed[] = {ZQ_RESULT_CODES(ZQ_LISTED)};
#undef ZQ_LISTED

TEST(ResultCodes, EachIsListedOnceWithAMeaningAndTheModuleId) {
    std::set<ResultCode> seen;
    for (const Listed& listed : kListed) {
        EXPECT_TRUE(seen.insert(listed.code).second) << listed.name;
        EXPECT_NE(std::string(listed.meaning), "") << listed.name;
        if (listed.code != ZQ_OK) {
            EXPECT_EQ(ZQ_RESULT_MODULE(listed.code), MODULE_ID_EMAIL) << listed.name;
        }
    }
    EXPECT_EQ(seen.size(), 23u);
}

TEST(ResultCodes, NamesKeepTheirValues) {
    EXPECT_EQ(ZQ_OK, 0u);
    EXPECT_EQ(ZQ_E_SEND_FAILED, 0x1E93E28Cu);
    EXPECT_EQ(ZQ_E_SEND_FAILED, ZQ_RESULT_CODE(0x1E9, KIND_SEND_FAILED));
    EXPECT_EQ(ZQ_E_OUT_OF_MEMORY, 0x1F43E002u);
    EXPECT_EQ(ZQ_E_CREATE_VERSION_TOO_NEW, ZQ_RESULT_CODE(7, KIND_NOT_AVAILABLE));
}

}  // namespace
