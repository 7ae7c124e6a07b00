// The sample host's backup folder (see FolderHost.h).
#include "FolderHost.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "ravelbox/PlistFile.h"

namespace {

bool IsFolder(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A missing key gives an empty text, so a plist without, say, "Build Version" still opens.
std::string Text(const PlistFileEntries& entries, const char* key) {
    auto it = entries.texts.find(key);
    return it == entries.texts.end() ? std::string() : it->second;
}

constexpr int kICloudBackupKind = 0x40;

// "16.7.2" has its first dot at 2, so "16" is parsed and 16 returned. Without a dot, npos makes
// substr take the whole text; an empty version gives 0.
int MajorOf(const std::string& version) {
    size_t dot = version.find('.');
    return std::atoi(version.substr(0, dot).c_str());
}

}  // namespace

std::string FindNoCase(const std::string& folder, const std::string& name) {
    std::string exact = folder + "/" + name;
    struct stat st;
    if (stat(exact.c_str(), &st) == 0) return exact;
    // With an error code, a folder that cannot be opened gives an empty walk instead of an
    // exception, and the result is the empty string. If several names differ only in case, the
    // first one the directory yields wins.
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
        // The lead byte's high bits give the number of bytes that follow: 0xC3 >> 5 is 6, so one;
        // 0xE2 >> 4 is 14, so two; 0xF0 >> 3 is 30, so three. A stray continuation byte such as
        // 0x80 matches none and gets -1.
        int extra = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        uint32_t code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
        // The last byte of the sequence must lie inside the text, so a sequence cut off at the end
        // is refused before the loop reads past it.
        bool ok = extra >= 0 && i + extra < text.size();
        for (int k = 1; ok && k <= extra; ++k) {
            unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc >> 6) != 2) ok = false;
            code = (code << 6) | (cc & 0x3F);
        }
        if (!ok || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
            out.push_back(static_cast<wchar_t>(0xFFFD));
            // Only the lead byte is skipped, so decoding picks up again at the next one: E2 41
            // becomes U+FFFD followed by "A", and the letter is not lost.
            ++i;
            continue;
        }
        out.push_back(static_cast<wchar_t>(code));
        i += extra + 1;
    }
    return out;
}

void AppendUtf8Host(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        // U+20AC takes this branch: 0x20AC >> 12 is 2, giving E2; the middle six bits are 2,
        // giving 82; the low six are 0x2C, giving AC.
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

std::string WideToUtf8Host(const std::wstring& text) {
    std::string out;
    for (wchar_t wide : text) {
        const uint32_t code = static_cast<uint32_t>(wide);
        // AppendUtf8Host does not check its input, so values beyond U+10FFFF and surrogates are
        // replaced before the call.
        AppendUtf8Host(out, code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ? 0xFFFD : code);
    }
    return out;
}

// The checks run from cheap to costly, and the host is created only after the last of them, so a
// failure leaves nothing to free. On success the caller owns the returned host.
FolderHost* FolderHost::Open(const std::string& folder, OpenError& error) {
    error = OpenError::None;
    if (!IsFolder(folder)) {
        error = OpenError::NoFolder;
        return nullptr;
    }
    std::string info = FindNoCase(folder, "Info.plist");
    // Either index will do; which one is present does not matter here.
    bool hasIndex = !FindNoCase(folder, "Manifest.db").empty() || !FindNoCase(folder, "Manifest.mbdb").empty();
    if (info.empty() || !hasIndex) {
        error = OpenError::NotABackup;
        return nullptr;
    }
    PlistFileEntries infoPlist;
    if (!ReadPlistFileEntries(info, infoPlist)) {
        error = OpenError::BadInfoPlist;
        return nullptr;
    }
    // A backup without Manifest.plist (or without the key) is taken as not encrypted; one that cannot
    // be read leaves the question open, so the folder is refused.
    PlistFileEntries manifest;
    std::string manifestPath = FindNoCase(folder, "Manifest.plist");
    if (!manifestPath.empty() && !ReadPlistFileEntries(manifestPath, manifest)) {
        error = OpenError::BadManifestPlist;
        return nullptr;
    }
    std::unique_ptr<FolderHost> host(new FolderHost());
    host->folder = folder;
    host->backupPath = Utf8ToWideHost(folder);
    host->appContext.backupFolder = host->backupPath;
    host->deviceName = Text(infoPlist, "Device Name");
    host->productType = Text(infoPlist, "Product Type");
    host->serialNumber = Text(infoPlist, "Serial Number");
    host->productVersion = Text(infoPlist, "Product Version");
    host->buildVersion = Text(infoPlist, "Build Version");
    host->iosMajor = MajorOf(host->productVersion);
    auto encrypted = manifest.flags.find("IsEncrypted");
    // The iterator is tested before it is read. An absent IsEncrypted key, or an empty manifest
    // because the file is missing, gives false.
    host->encrypted = encrypted != manifest.flags.end() && encrypted->second;
    return host.release();
}

FolderHost* FolderHost::OpenICloud(const std::string& folder, int iosMajor, OpenError& error) {
    error = OpenError::None;
    if (!IsFolder(folder)) {
        error = OpenError::NoFolder;
        return nullptr;
    }
    if (FindNoCase(folder, "iCloudData.db").empty()) {
        error = OpenError::NotICloud;
        return nullptr;
    }
    std::unique_ptr<FolderHost> host(new FolderHost());
    host->folder = folder;
    host->backupPath = Utf8ToWideHost(folder);
    // The library takes the layout of the files from the product version, as for any backup.
    host->productVersion = std::to_string(iosMajor) + ".0";
    host->iosMajor = iosMajor;
    host->backupKind = kICloudBackupKind;
    return host.release();
}

bool ParseSourceVersion(const char* text, int& major) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Refuses text without digits (end has not moved), trailing characters as in "12a", and
    // numbers outside 1 to 99; an overflowing number is clamped by strtol and fails the range too.
    // major is left untouched on failure.
    if (end == text || *end || value < 1 || value > 99) return false;
    major = static_cast<int>(value);
    return true;
}

FolderHost* OpenFolderHost(const std::string& folder, const SourceKind& kind, FolderHost::OpenError& error) {
    // iosMajor counts only for an iCloud folder; an iTunes backup states its own version in
    // Info.plist.
    return kind.icloud ? FolderHost::OpenICloud(folder, kind.iosMajor, error) : FolderHost::Open(folder, error);
}

const char* OpenErrorText(FolderHost::OpenError error, const std::string& folder) {
    switch (error) {
        case FolderHost::OpenError::NoFolder: return "no such folder";
        case FolderHost::OpenError::NotICloud: return "not a downloaded iCloud backup (no iCloudData.db)";
        case FolderHost::OpenError::NotABackup:
            // Searches the folder again to choose the hint: when iCloudData.db is there, the user
            // most likely left out the source kind option.
            return FindNoCase(folder, "iCloudData.db").empty()
                       ? "not a backup folder (no Info.plist or backup index)"
                       : "not a backup folder (no Info.plist; an iCloud folder takes --source-kind icloud)";
        case FolderHost::OpenError::BadManifestPlist: return "cannot read Manifest.plist";
        // BadInfoPlist lands here, and so would None, so call this only after an open has failed.
        default: return "cannot read Info.plist";
    }
}
