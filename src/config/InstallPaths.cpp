// SPDX-License-Identifier: MIT
#include "config/InstallPaths.h"

#include <string_view>

#include "config/HostPath.h"
#include "platform/Platform.h"
#include "unicode/AsciiText.h"

namespace zq {

namespace {

// Derives install locations and the host's identity from the path of the running executable.
// ResolveInstallPath cuts directory levels off that path and appends a relative name, and
// GetOemName uses it to find its INI file. IsRoamioInstall and IsConsoleUIHost look at the
// executable's own directory and file name instead, without the marker test. A composed path that
// is too long is given up, not shortened.
constexpr char16_t kMarkerStem[] = u"zrp";
constexpr char16_t kConsoleHostTail[] = u"\\RORovedudUV";
constexpr char16_t kRoamioConfig[] = u"..\\res\\UIConfig.ini";

// Room for KxConfig.ini's OEM name: 127 characters and the NUL.
constexpr uint32_t kOemNameUnits = 128;

bool StartsWithParentSegment(std::u16string_view name) {
    const std::u16string_view head = name.substr(0, 3);
    return head == u"..\\" || head == u"../";
}

// `directory` must end with its backslash, because the marker's name is appended to it directly.
bool MarkerBeside(const std::u16string& directory) {
    const std::u16string marker = directory + kMarkerStem + platform::kExecutableSuffix;
    if (!FitsPath(marker)) return false;
    platform::HANDLE found = platform::FindFirstFileW(marker.c_str(), nullptr);
    if (found == platform::INVALID_HANDLE_VALUE) return false;
    platform::FindClose(found);
    return true;
}

}  // namespace

std::u16string ResolveInstallPath(const char16_t* relativeName) {
    std::u16string path;
    if (relativeName == nullptr || !HostExecutablePath(&path)) return std::u16string();
    std::u16string_view name = relativeName;
    size_t levels = 0;
    // A name that is nothing but "..\" keeps its three characters, so at least one character is
    // left to append.
    while (name.size() > 3 && StartsWithParentSegment(name)) {
        ++levels;
        name.remove_prefix(3);
    }
    const size_t lastSeparator = path.rfind(u'\\');
    if (lastSeparator == std::u16string::npos || !MarkerBeside(path.substr(0, lastSeparator + 1)))
        ++levels;
    // Each pass drops the last component, the first being the file name. From C:\App\bin\host.exe
    // with "x.ini" and no marker, levels is 1: the loop leaves C:\App\bin, and the cut after it
    // gives C:\App\x.ini. With the marker levels is 0 and the result is C:\App\bin\x.ini.
    for (; levels > 0; --levels) {
        const size_t separator = path.rfind(u'\\');
        if (separator == std::u16string::npos) break;
        path.erase(separator);
    }
    const size_t separator = path.rfind(u'\\');
    if (separator == std::u16string::npos) return std::u16string();
    path.erase(separator + 1);
    path += name;
    // A path cut to fit would name another file: this one counts as missing.
    return FitsPath(path) ? path : std::u16string();
}

std::u16string GetOemName() {
    const std::u16string config = ResolveInstallPath(u"KxConfig.ini");
    if (config.empty()) return std::u16string();
    char16_t name[kOemNameUnits] = {};
    platform::GetPrivateProfileStringW(u"Product", u"OemName", u"", name, kOemNameUnits,
                                       config.c_str());
    return name;
}

bool IsRoamioInstall() {
    std::u16string path;
    if (!HostExecutablePath(&path)) return false;
    const size_t separator = path.rfind(u'\\');
    // Without a directory the file would be read relative to the working directory.
    if (separator == std::u16string::npos) return false;
    path.erase(separator + 1);
    path += kRoamioConfig;
    if (!FitsPath(path)) return false;
    return platform::GetPrivateProfileIntW(u"Public", u"IsRoamio", 0, path.c_str()) == 1;
}

bool IsConsoleUIHost() {
    std::u16string path;
    if (!HostExecutablePath(&path)) return false;
    const size_t separator = path.rfind(u'\\');
    if (separator == std::u16string::npos) return false;
    const std::u16string expected = std::u16string(kConsoleHostTail) + platform::kExecutableSuffix;
    // The compared tail starts at the last backslash, so the whole file name must match and not
    // merely its ending.
    return EqualsIgnoringAsciiCase(std::u16string_view(path).substr(separator), expected);
}

}  // namespace zq
