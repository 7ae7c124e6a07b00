// Seeds for hashcache_fuzz: iOS 9 hash caches as backupgen writes them (empty, a few entries, one that
// counts more entries than it holds).
#include <cstdio>
#include <string>
#include <vector>

#include "backupgen/Mbdb.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    std::vector<backupgen::HashCacheEntry> entries;
    for (const char* path : {"Library/SMS/sms.db", "Library/AddressBook/AddressBook.sqlitedb", "Media/DCIM/100APPLE/IMG_0001.JPG"}) {
        const std::string domain = path[0] == 'M' ? "CameraRollDomain" : "HomeDomain";
        entries.push_back({backupgen::MbdbFileId(domain, path), domain, path});
    }
    const std::vector<std::pair<std::string, std::string>> seeds = {
        {"empty", backupgen::HashCacheBytes({})},
        {"three", backupgen::HashCacheBytes(entries)},
        {"counts_more", backupgen::HashCacheBytes(entries, 9)},
    };
    for (const auto& seed : seeds)
        if (!backupgen::WriteFileBytes(dir + "/" + seed.first, seed.second)) {
            std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.first.c_str());
            return 1;
        }
    return 0;
}
