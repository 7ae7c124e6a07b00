// libFuzzer target: the iOS 9 hash cache reader of the Manifest.mbdb writer over one arbitrary file.
// It must neither crash nor read past the file, and a cache it calls whole holds as many entries as
// it counts.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "Win32Compat.h"
#include "modifyDB/DbIos9.h"

namespace {

const std::string& CachePath() {
    static const std::string* path = [] {
        static const std::string folder = "/tmp/hashcache_fuzz_" + std::to_string(getpid());
        std::filesystem::create_directories(folder);
        PlatformSetModuleFileName(folder + "/host-exe");  // the library's log goes here
        atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(folder, ec);
        });
        return new std::string(folder + "/hash.cache");
    }();
    return *path;
}

uint32_t CountOf(const uint8_t* data, size_t size) {
    if (size < 8) return 0;
    return static_cast<uint32_t>(data[4]) | static_cast<uint32_t>(data[5]) << 8 | static_cast<uint32_t>(data[6]) << 16 |
           static_cast<uint32_t>(data[7]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* f = fopen(CachePath().c_str(), "wb");
    if (!f) abort();
    if (size && fwrite(data, 1, size, f) != size) abort();
    fclose(f);
    DB_IOS_9 writer;
    std::map<std::string, DbIosRecord> cache;
    const bool whole = writer.readIOS9HashCache(std::wstring(CachePath().begin(), CachePath().end()), cache);
    // Entries can share an id, so the map may hold fewer than the count, never more.
    if (whole && cache.size() > CountOf(data, size)) abort();
    return 0;
}
