// Load-time start-up, the configuration file and Apple time.
#include "Common/Config.h"

#include <atomic>
#include <mutex>

#include "Common/GeneralFunction.h"
#include "Win32Compat.h"

ConfigPath ConfigIniPath;

namespace {

constexpr DWORD kIniValueChars = 260;

std::once_flag g_configOnce;

// Stands where the Windows build had its DLL entry point: built right after ConfigIniPath above
// (same translation unit, so in order), before any host call can arrive.
struct LibraryStartup {
    LibraryStartup() { InitConfigIniPath(); }
};
LibraryStartup g_startup;

}  // namespace

void InitConfigIniPath() {
    std::call_once(g_configOnce, [] {
        std::wstring path = FormatStringW(L"%ls\\Config\\zm_config.ini", GetExeFolderW().c_str());
        NormalizePathW(path);
        ConfigIniPath.path = path;
    });
}

std::wstring ReadIni(const ConfigPath& config, std::wstring section, std::wstring key, std::wstring defaultValue) {
    wchar_t value[kIniValueChars] = {0};
    GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), value, kIniValueChars,
                             config.path.c_str());
    return value;
}

int64_t ToAppleTime(int64_t value, int64_t now) {
    const int64_t appleNow = now - kAppleEpochOffset;
    if (value < 0 || value > now) return appleNow;
    if (value <= appleNow) return value;
    return value - kAppleEpochOffset;
}
