// Manifest.mbdb backup writer (see Mbdb.h).
#include "backupgen/Mbdb.h"

#include <openssl/evp.h>

#include <filesystem>

namespace backupgen {

namespace {

constexpr uint16_t kModeFile = 0x81A4;       // regular file, rw-r--r--
constexpr uint16_t kModeDirectory = 0x41ED;  // folder, rwxr-xr-x
constexpr uint16_t kModeSymlink = 0xA1ED;    // symbolic link
constexpr uint8_t kFileProtectionClass = 3;  // until first user authentication
constexpr uint64_t kFirstInode = 1000;

std::string Sha1(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

}  // namespace

MbdbBytes& MbdbBytes::Header() { return Raw(std::string("mbdb\x05\x00", 6)); }
MbdbBytes& MbdbBytes::U8(unsigned value) {
    bytes_.push_back(static_cast<char>(value & 0xFF));
    return *this;
}
MbdbBytes& MbdbBytes::U16(unsigned value) { return U8(value >> 8).U8(value); }
MbdbBytes& MbdbBytes::U32(uint32_t value) { return U16(value >> 16).U16(value & 0xFFFF); }
MbdbBytes& MbdbBytes::U64(uint64_t value) {
    return U32(static_cast<uint32_t>(value >> 32)).U32(static_cast<uint32_t>(value));
}
MbdbBytes& MbdbBytes::Str(const std::string& text) { return U16(static_cast<unsigned>(text.size())).Raw(text); }
MbdbBytes& MbdbBytes::Absent() { return U16(0xFFFF); }
MbdbBytes& MbdbBytes::Raw(const std::string& bytes) {
    bytes_ += bytes;
    return *this;
}

std::string MbdbFileId(const std::string& domain, const std::string& relativePath) {
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : Sha1(domain + "-" + relativePath)) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

std::string MbdbRecordBytes(const BackupFile& file, uint64_t inode, const MbdbProperties& properties) {
    const bool isFile = file.flags == kFlagFile;
    MbdbBytes b;
    b.Str(file.domain).Str(file.relativePath);
    if (file.flags == kFlagSymlink) {
        b.Str(file.linkTarget);
    } else {
        b.Absent();
    }
    if (isFile && file.domain.compare(0, 9, "AppDomain") != 0) {
        b.Str(Sha1(file.content));
    } else {
        b.Absent();
    }
    if (file.encryptionKey.empty()) {
        b.Absent();
    } else {
        b.Str(file.encryptionKey);
    }
    const uint16_t mode = isFile ? kModeFile : file.flags == kFlagDirectory ? kModeDirectory : kModeSymlink;
    uint32_t protection = file.protectionClass;
    if (protection == 0 && isFile) protection = kFileProtectionClass;
    const uint32_t time = static_cast<uint32_t>(file.time);
    const uint32_t access = static_cast<uint32_t>(file.birth >= 0 ? file.birth : file.time);
    const uint32_t change = static_cast<uint32_t>(file.statusChange >= 0 ? file.statusChange : file.time);
    b.U16(mode).U64(inode).U32(file.userId).U32(file.groupId).U32(time).U32(access).U32(change);
    b.U64(!isFile ? 0 : file.recordedSize >= 0 ? static_cast<uint64_t>(file.recordedSize) : file.content.size());
    b.U8(protection).U8(static_cast<unsigned>(properties.size()));
    for (const auto& p : properties) b.Str(p.first).Str(p.second);
    return b.bytes();
}

std::string MbdbFileBytes(const std::vector<BackupFile>& rows) {
    std::string out = MbdbBytes().Header().bytes();
    uint64_t inode = kFirstInode;
    for (const BackupFile& row : rows) out += MbdbRecordBytes(row, inode++);
    return out;
}

bool WriteMbdbBackup(const std::string& folder, const BackupPlan& plan, bool contents) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return false;
    const std::vector<BackupFile> rows = plan.addFolders ? WithFolders(plan.files) : plan.files;
    bool ok = WriteFileBytes(folder + "/Info.plist", InfoPlistXml(plan.device)) &&
              WriteFileBytes(folder + "/Manifest.plist", ManifestPlistBinary(plan.device)) &&
              WriteFileBytes(folder + "/Status.plist", StatusPlistBinary(plan.device)) &&
              WriteFileBytes(folder + "/Manifest.mbdb", MbdbFileBytes(rows));
    for (const BackupFile& row : rows) {
        if (!ok || !contents) break;
        if (row.flags == kFlagFile) ok = WriteFileBytes(folder + "/" + FileId(row.domain, row.relativePath), row.content);
    }
    return ok;
}

std::string HashCacheBytes(const std::vector<HashCacheEntry>& entries, int64_t count) {
    std::string out;
    auto le = [&out](uint64_t value, int width) {
        for (int i = 0; i < width; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    };
    le(0xEEEEEEEEu, 4);
    le(static_cast<uint64_t>(count < 0 ? static_cast<int64_t>(entries.size()) : count), 4);
    for (const HashCacheEntry& e : entries) {
        le(0, 4);
        le(e.fileId.size(), 2);
        le(e.domain.size(), 2);
        le(e.relativePath.size(), 2);
        out += e.fileId + e.domain + e.relativePath;
    }
    return out;
}

bool WriteHashCache(const std::string& path, const std::vector<HashCacheEntry>& entries) {
    return WriteFileBytes(path, HashCacheBytes(entries));
}

std::vector<HashCacheEntry> HashCacheOf(const std::vector<BackupFile>& files) {
    std::vector<HashCacheEntry> entries;
    for (const BackupFile& f : files)
        if (f.flags == kFlagFile) entries.push_back({FileId(f.domain, f.relativePath), f.domain, f.relativePath});
    return entries;
}

}  // namespace backupgen
