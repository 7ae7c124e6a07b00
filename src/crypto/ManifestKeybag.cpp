// Reading "BackupKeyBag" out of a backup's Manifest.plist (binary or XML).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <plist/plist.h>

#include "Common/GeneralFunction.h"
#include "crypto/KeybagUnlock.h"

namespace {
const wchar_t kManifestPlistName[] = L"\\Manifest.plist";
const char kBackupKeyBagKey[] = "BackupKeyBag";
}  // namespace

int ReadManifestKeybag(const std::wstring& backupFolder, std::string& blob) {
    blob.clear();
    std::wstring path = FormatStringW(L"%ls%ls", backupFolder.c_str(), kManifestPlistName);
    size_t length = 0;
    unsigned char* data = ReadFileDataW(path, &length);
    if (!data) return -1;
    if (length > UINT32_MAX) {
        free(data);
        return -1;
    }
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(data), static_cast<uint32_t>(length), &root);
    free(data);
    if (!root) return -1;
    int result = -1;
    plist_t node = plist_get_node_type(root) == PLIST_DICT ? plist_dict_get_item(root, kBackupKeyBagKey) : nullptr;
    if (node && plist_get_node_type(node) == PLIST_DATA) {
        uint64_t size = 0;
        const char* bytes = plist_get_data_ptr(node, &size);
        if (bytes && size > 0) {
            blob.assign(bytes, static_cast<size_t>(size));
            result = 0;
        }
    }
    plist_free(root);
    return result;
}
