// The sample host's backup folder (see FolderHost.h).
#include "FolderHost.h"

#include <plist/plist.h>
#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace {

const size_t kMaxPlistBytes = 64u << 20;  // an Info.plist is a few KiB; refuse anything huge

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The property list in the file (XML or binary), or null.
PlistPtr ReadPlistFile(const std::string& path) {
    if (path.empty()) return nullptr;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return nullptr;
    std::vector<char> bytes;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        bytes.insert(bytes.end(), buffer, buffer + n);
        if (bytes.size() > kMaxPlistBytes) break;
    }
    bool failed = std::ferror(f) != 0 || bytes.size() > kMaxPlistBytes || bytes.empty();
    std::fclose(f);
    if (failed) return nullptr;
    plist_t node = nullptr;
    plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &node);
    PlistPtr owned(node);
    if (!owned || plist_get_node_type(node) != PLIST_DICT) return nullptr;
    return owned;
}

std::string Text(plist_t dict, const char* key) {
    plist_t item = plist_dict_get_item(dict, key);
    if (!item || plist_get_node_type(item) != PLIST_STRING) return std::string();
    uint64_t length = 0;
    const char* text = plist_get_string_ptr(item, &length);
    return text ? std::string(text, length) : std::string();
}

bool Flag(plist_t dict, const char* key) {
    plist_t item = plist_dict_get_item(dict, key);
    if (!item || plist_get_node_type(item) != PLIST_BOOLEAN) return false;
    uint8_t value = 0;
    plist_get_bool_val(item, &value);
    return value != 0;
}

int MajorOf(const std::string& version) {
    size_t dot = version.find('.');
    return std::atoi(version.substr(0, dot).c_str());
}

}  // namespace

std::string FindNoCase(const std::string& folder, const std::string& name) {
    std::string exact = folder + "/" + name;
    struct stat st;
    if (stat(exact.c_str(), &st) == 0) return exact;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        std::string candidate = entry.path().filename().string();
        if (strcasecmp(candidate.c_str(), name.c_str()) == 0) return entry.path().string();
    }
    return std::string();
}

std::wstring Utf8ToWideHost(const std::string& text) {
    std::wstring out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        bool ok = extra >= 0 && i + extra < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc >> 6) != 2) ok = false;
            code = (code << 6) | (cc & 0x3F);
        }
        if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return out;
}

FolderHost* FolderHost::Open(const std::string& folder, OpenError& error) {
    error = OpenError::None;
    if (!IsFolder(folder)) {
        error = OpenError::NoFolder;
        return nullptr;
    }
    std::string info = FindNoCase(folder, "Info.plist");
    bool hasIndex = !FindNoCase(folder, "Manifest.db").empty() || !FindNoCase(folder, "Manifest.mbdb").empty();
    if (info.empty() || !hasIndex) {
        error = OpenError::NotABackup;
        return nullptr;
    }
    PlistPtr infoPlist = ReadPlistFile(info);
    if (!infoPlist) {
        error = OpenError::BadInfoPlist;
        return nullptr;
    }
    std::unique_ptr<FolderHost> host(new FolderHost());
    host->folder = folder;
    host->backupPath = Utf8ToWideHost(folder);
    plist_t dict = infoPlist.get();
    host->deviceName = Text(dict, "Device Name");
    host->productType = Text(dict, "Product Type");
    host->serialNumber = Text(dict, "Serial Number");
    host->productVersion = Text(dict, "Product Version");
    host->buildVersion = Text(dict, "Build Version");
    host->iosMajor = MajorOf(host->productVersion);
    // A backup without Manifest.plist (or without the key) is taken as not encrypted.
    PlistPtr manifest = ReadPlistFile(FindNoCase(folder, "Manifest.plist"));
    if (manifest) host->encrypted = Flag(manifest.get(), "IsEncrypted");
    return host.release();
}
