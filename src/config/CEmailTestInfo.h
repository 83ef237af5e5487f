// SPDX-License-Identifier: MIT
// The body of the test mail: the localized labels of a backup task report,
// without values, headed by the task name and closed by the product line and
// the product's web address.
#pragma once

#include <string>

class CEmailTestInfo {
public:
    CEmailTestInfo() = default;
    virtual ~CEmailTestInfo();

    // Fills the ten parts from the language file's section "EmailFormat" (a
    // label missing there keeps its default) and the footer address; nothing
    // happens without a task name.
    void Fill(const char16_t* taskName);

    // Fill, then `out` is the parts in the body's order. Without a task name
    // nothing happens.
    void BuildBody(std::u16string& out, const char16_t* taskName);

private:
    // One label of section "EmailFormat" into the cleared label buffer.
    std::u16string Label(const char16_t* key, const char16_t* defaultLabel);

    std::u16string status_text;
    std::u16string task_name_text;
    std::u16string type_text;
    std::u16string content_text;
    std::u16string result_text;
    std::u16string image_text;
    std::u16string compression_text;
    std::u16string start_time_text;
    std::u16string end_time_text;
    std::u16string tail_text;
};
