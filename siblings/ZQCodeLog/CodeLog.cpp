// SPDX-License-Identifier: MIT
// ZQCodeLog, the reference logger module. It serves one object, the logger
// (object id 0x6000), through the module system's KXCreateObject. Each
// formatted write appends one line to the file named by ZQ_LOG_FILE, or to
// standard error when that is unset:
//
//   2024-05-01T12:34:56.789Z level=1 module=62 ZQ:RKT : ...
//
// Line breaks inside the text are written as \r and \n, so that every call is
// exactly one line of the file and no logged value can forge another line.
// The file stays open between lines (LogFile.h says when it is opened again).
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "LogFile.h"
#include "WideFormat.h"
#include "ZQSiblings.h"
#include "common/SiblingModule.h"
#include "common/SiblingSystem.h"

namespace {

constexpr ResultCode Code(uint32_t site, uint32_t kind) {
    return sibling::ModuleCode(ZQ_OBJECT_ID_LOG, site, kind);
}

constexpr ResultCode kLogQueryNullOut = Code(45, KIND_NULL_OUT_POINTER);
constexpr ResultCode kLogQueryUnsupported = Code(47, KIND_NOT_SUPPORTED);
constexpr ResultCode kWriteNoFormat = Code(100, KIND_MISSING_INPUT);
constexpr ResultCode kWriteFailed = Code(101, KIND_NOT_AVAILABLE);

// "YYYY-MM-DDThh:mm:ss.mmmZ" of the current time, in UTC.
std::string TimeStamp() {
    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const long long seconds = now >= 0 ? now / 1000 : (now - 999) / 1000;
    const int millis = static_cast<int>(now - seconds * 1000);
    long long days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const long long inDay = seconds - days * 86400;
    // Civil date from a day count (H. Hinnant's algorithm).
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long mp = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const long long month = mp < 10 ? mp + 3 : mp - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    if (year >= 0 && year <= 9999) {
        // The usual case, without a format to parse on every line.
        char text[] = "0000-00-00T00:00:00.000Z";
        auto put = [&text](size_t at, long long value, int digits) {
            for (int i = digits - 1; i >= 0; --i, value /= 10) {
                text[at + static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
            }
        };
        put(0, year, 4);
        put(5, month, 2);
        put(8, day, 2);
        put(11, inDay / 3600, 2);
        put(14, inDay / 60 % 60, 2);
        put(17, inDay % 60, 2);
        put(20, millis, 3);
        return std::string(text, sizeof text - 1);
    }
    char text[160];  // room for any value of the fields, as the compiler checks
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03dZ", year, month,
                  day, inDay / 3600, inDay / 60 % 60, inDay % 60, millis);
    return text;
}

// Appends the text of one record: trailing line breaks end it, inner ones
// are escaped; the stretches between them are appended whole.
void AppendOneLine(std::string& record, const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == '\n' || text[end - 1] == '\r')) --end;
    size_t at = 0;
    while (at < end) {
        size_t lineBreak = text.find_first_of("\r\n", at);
        if (lineBreak == std::string::npos || lineBreak > end) lineBreak = end;
        record.append(text, at, lineBreak - at);
        if (lineBreak == end) break;
        record.append(text[lineBreak] == '\n' ? "\\n" : "\\r");
        at = lineBreak + 1;
    }
}

// The one logger of the process: every request hands out the same object,
// whose writes are serialised.
class CCodeLog final : public ILog {
public:
    ZQ_DESTRUCTOR_SLOT(CCodeLog)
    uint32_t Release() override {
        sibling::DropReference();
        return 0;
    }
    uint32_t AddRef() override {
        sibling::CountReference();
        return 0;
    }
    ResultCode QueryInterface(uint32_t, void** out) override {
        return out == nullptr ? kLogQueryNullOut : kLogQueryUnsupported;
    }
    uint32_t ReservedLog4() override { return 0; }
    uint32_t ReservedLog5() override { return 0; }

    uint32_t WriteFormatted(int32_t level, int32_t module, const char16_t* format, ...) override {
        if (format == nullptr) return kWriteNoFormat;
        try {
            va_list args;
            va_start(args, format);
            std::string text;
            try {
                text = codelog::FormatWide(format, args);
            } catch (...) {
                va_end(args);
                throw;
            }
            va_end(args);
            std::string record = TimeStamp();
            record.reserve(record.size() + text.size() + 48);
            record.append(" level=").append(std::to_string(level));
            record.append(" module=").append(std::to_string(module)).append(" ");
            AppendOneLine(record, text);
            record.push_back('\n');
            return Append(record) ? 0 : kWriteFailed;
        } catch (...) {
            return kWriteFailed;
        }
    }

private:
    bool Append(const std::string& record) {
        std::lock_guard<std::mutex> lock(WriteLock);
        std::string path;
        if (!sibling::ReadEnvironment("ZQ_LOG_FILE", &path) || path.empty()) {
            const bool ok = std::fwrite(record.data(), 1, record.size(), stderr) == record.size();
            std::fflush(stderr);
            return ok;
        }
        return File.Append(path, record);
    }

    std::mutex WriteLock;
    codelog::LogFile File;  // guarded by WriteLock
};

class CCodeLogCreator final : public sibling::CountedCreator<ILog, ZQ_OBJECT_ID_LOG> {
public:
    ZQ_DESTRUCTOR_SLOT(CCodeLogCreator)
    ILog* CreateInstance() override {
        try {
            // Never destroyed: a line written while the process exits still finds it.
            static CCodeLog* const logger = new CCodeLog();
            logger->AddRef();
            return logger;
        } catch (...) {
            return nullptr;
        }
    }
};

}  // namespace

ZQ_EXTERN_C ZQ_EXPORT ResultCode KXCreateObject(uint32_t version, uint32_t object_id, void** out) {
    static CCodeLogCreator creator;
    return sibling::CreateObject<ZQ_OBJECT_ID_LOG>(version, object_id, out, creator);
}

ZQ_EXTERN_C ZQ_EXPORT int32_t KXCanUnloadNow(void) { return sibling::CanUnloadNow(); }
