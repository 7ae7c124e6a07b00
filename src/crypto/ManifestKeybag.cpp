// Reading "BackupKeyBag" out of a backup's Manifest.plist (binary or XML).
#include <cstdlib>
#include <map>
#include <vector>

#include <openssl/crypto.h>

#include "Common/GeneralFunction.h"
#include "Common/Plist.h"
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
    int result = -1;
    try {
        std::map<std::string, boost::any> manifest;
        ReadPlistToMap(manifest, data, static_cast<int64_t>(length));
        auto found = manifest.find(kBackupKeyBagKey);
        if (found != manifest.end()) {
            std::vector<char>& keybag = boost::any_cast<std::vector<char>&>(found->second);
            if (!keybag.empty()) {
                blob.assign(keybag.begin(), keybag.end());
                result = 0;
            }
            OPENSSL_cleanse(keybag.data(), keybag.size());
        }
    } catch (...) {
        // Plist::Error, a failed cast of the root or of the value, or no memory: no keybag.
        blob.clear();
        result = -1;
    }
    free(data);
    return result;
}
