// A host's reading of a backup's property-list files (see ravelbox/PlistFile.h).
#include "ravelbox/PlistFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Common/GeneralFunction.h"
#include "Common/Plist.h"

namespace {

const off_t kMaxPlistBytes = off_t{64} << 20;  // an Info.plist is a few KiB; refuse anything huge

}  // namespace

bool ReadPlistFileEntries(const std::string& path, PlistFileEntries& out) {
    try {
        struct stat st;
        if (path.empty() || stat(path.c_str(), &st) != 0 || st.st_size > kMaxPlistBytes) return false;
        size_t length = 0;
        std::unique_ptr<unsigned char, void (*)(void*)> bytes(ReadWholeFile(std::fopen(path.c_str(), "rb"), &length),
                                                              std::free);
        if (!bytes || length > static_cast<size_t>(kMaxPlistBytes)) return false;
        std::map<std::string, boost::any> root;
        ReadPlistToMap(root, bytes.get(), static_cast<int64_t>(length));
        PlistFileEntries entries;
        for (const auto& entry : root) {
            if (const std::string* text = boost::any_cast<std::string>(&entry.second)) {
                entries.texts[entry.first] = *text;
            } else if (const bool* flag = boost::any_cast<bool>(&entry.second)) {
                entries.flags[entry.first] = *flag;
            }
        }
        out = std::move(entries);
        return true;
    } catch (...) {
        return false;  // Plist::Error, a root that is no dictionary, or no memory
    }
}
