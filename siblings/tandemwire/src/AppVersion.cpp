// GetAppVersion (see AppVersion.h): reads the backup's Info.plist, which iTunes writes as XML, and
// the metadata property list iTunes keeps for each installed application inside it.
#include "tandemwire/AppVersion.h"

#include "NativePath.h"

#include <plist/plist.h>
#include <strings.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>

namespace {

const char* const kInfoPlist = "Info.plist";
const char* const kApplications = "Applications";
const char* const kMetadata = "iTunesMetadata";
const char* const kVersionKey = "bundleShortVersionString";
const char* const kWhatsAppBundle = "net.whatsapp.WhatsApp";
// Info.plist carries icons and licences of every application; anything past this is not one.
constexpr std::uintmax_t kMaxInfoPlist = 256u << 20;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using Plist = std::unique_ptr<void, PlistFree>;

// Info.plist in the folder, its name matched without regard to case when the exact one is missing.
std::string FindInfoPlist(const std::string& folder) {
    std::error_code ec;
    const std::filesystem::path exact = std::filesystem::path(folder) / kInfoPlist;
    if (std::filesystem::is_regular_file(exact, ec)) return exact.string();
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (strcasecmp(entry.path().filename().c_str(), kInfoPlist) == 0 && entry.is_regular_file(ec))
            return entry.path().string();
    return std::string();
}

Plist ParseBytes(const char* bytes, size_t length) {
    plist_t root = nullptr;
    if (length == 0 || length > UINT32_MAX) return Plist();
    plist_from_memory(bytes, static_cast<uint32_t>(length), &root);
    return Plist(root);
}

plist_t DictItem(plist_t dict, const char* key) {
    if (!dict || plist_get_node_type(dict) != PLIST_DICT) return nullptr;
    return plist_dict_get_item(dict, key);
}

}  // namespace

void GetAppVersion(void* handle, int appKind, char* buffer) {
    if (!handle || !buffer || appKind != kTandemwireAppWhatsApp) return;
    try {
        const auto* context = static_cast<const TandemwireAppContext*>(handle);
        const std::string path = FindInfoPlist(tandemwire::NativePath(context->backupFolder));
        std::error_code ec;
        if (path.empty() || std::filesystem::file_size(path, ec) > kMaxInfoPlist || ec) return;
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Plist info = ParseBytes(text.data(), text.size());
        plist_t app = DictItem(DictItem(info.get(), kApplications), kWhatsAppBundle);
        plist_t metadata = DictItem(app, kMetadata);
        if (!metadata || plist_get_node_type(metadata) != PLIST_DATA) return;
        uint64_t length = 0;
        const char* bytes = plist_get_data_ptr(metadata, &length);
        Plist inner = ParseBytes(bytes, static_cast<size_t>(length));
        plist_t version = DictItem(inner.get(), kVersionKey);
        if (!version || plist_get_node_type(version) != PLIST_STRING) return;
        uint64_t count = 0;
        const char* chars = plist_get_string_ptr(version, &count);
        if (!chars) return;
        const size_t kept = count < kTandemwireVersionSize - 1 ? static_cast<size_t>(count) : kTandemwireVersionSize - 1;
        std::memcpy(buffer, chars, kept);
        buffer[kept] = '\0';
    } catch (...) {
        // A folder that cannot be listed or read leaves the buffer as it was.
    }
}
