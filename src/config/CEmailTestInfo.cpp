// SPDX-License-Identifier: MIT
#include "config/CEmailTestInfo.h"

#include <algorithm>

#include "Utility/mod.IniFile/IniFile.h"
#include "config/FooterUrl.h"

namespace {

// Composes the body of a test mail from localized labels, with the task name as the only text
// supplied by the caller. BuildBody runs Fill, which looks up the labels and stores finished text,
// line breaks included, in the member strings; BuildBody then joins them in a fixed order. A later
// run overwrites the members, so an object can be used again, but not by two threads at once.
constexpr char16_t kCrLf[] = u"\r\n";
constexpr char16_t kLabelSection[] = u"EmailFormat";
constexpr char16_t kFooterUrlSection[] = u"KX_BEF_TAIL_CONTENT_2";

// The label buffer: 1023 characters and the NUL.
constexpr uint32_t kLabelUnits = 1024;

}  // namespace

CEmailTestInfo::~CEmailTestInfo() = default;

std::u16string CEmailTestInfo::Label(const char16_t* key, const char16_t* defaultLabel) {
    // Cleared for each lookup: one that writes nothing (the host executable
    // cannot be found) must not repeat the label before it.
    char16_t buffer[kLabelUnits] = {};
    IniGetString(kLabelSection, key, defaultLabel, buffer, kLabelUnits);
    return buffer;
}

void CEmailTestInfo::Fill(const char16_t* taskName) {
    if (taskName == nullptr) return;
    task_name_text = Label(u"KX_BEF_TASK_NAME_PREFIX", u"Task name:") + taskName + kCrLf;
    type_text = Label(u"KX_BEF_BACKUP_TYPE_PREFIX", u"Type:") + kCrLf;
    status_text = Label(u"KX_INFO_DS_MAIL_KEY_STATUS", u"Bakup Status:") + kCrLf + kCrLf;
    content_text = Label(u"KX_BEF_BACKUP_CONTENT_PREFIX", u"What to backup:") + kCrLf;
    result_text = Label(u"KX_BEF_BACKUP_RESULT_PREFIX", u"Backup Results:") + kCrLf + kCrLf;
    // Assigned here and extended by the next two statements: with += here too, a second Fill would
    // repeat the labels of the first.
    image_text = Label(u"KX_BEF_IMG_PATH_PREFIX", u"Image saved location:") + kCrLf;
    image_text += Label(u"KX_BEF_IMG_FILE_NAME_PREFIX", u"Image file name:") + kCrLf;
    image_text += Label(u"KX_BEF_IMG_FILE_SIZE_PREFIX", u"Image file size:") + kCrLf;
    compression_text = Label(u"KX_BEF_BACKUP_ZIP_LEVEL_PREFIX", u"Compression level:") + kCrLf;
    result_text += kCrLf;  // so that the results end with three line breaks
    start_time_text = Label(u"KX_BEF_BACKUP_START_TIME_PREFIX", u"Started time:") + kCrLf;
    end_time_text = Label(u"KX_BEF_BACKUP_END_TIME_PREFIX", u"End time:") + kCrLf + kCrLf;
    tail_text = Label(u"KX_BEF_TAIL_CONTENT_1", u"Vortan Halvex") + kCrLf;

    std::u16string url = zq::LookupFooterUrl(kFooterUrlSection);
    // The lookup reports its failures as an empty string, so this one test covers an unreadable
    // record as well as a missing key.
    if (url.empty()) url = zq::FallbackFooterUrl;
    // The minimum keeps resize from padding a short address with NULs: 30 characters stay 30,
    // while 1500 would become 1023.
    url.resize(std::min<size_t>(url.size(), kLabelUnits - 1));  // what the label buffer holds
    tail_text += url + kCrLf;
}

void CEmailTestInfo::BuildBody(std::u16string& out, const char16_t* taskName) {
    if (taskName == nullptr) return;
    Fill(taskName);
    out = task_name_text + type_text + status_text + content_text + result_text + image_text +
          compression_text + start_time_text + end_time_text + tail_text;
}
