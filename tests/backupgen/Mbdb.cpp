// Manifest.mbdb backup writer (see Mbdb.h).
#include "backupgen/Mbdb.h"

#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <set>

namespace backupgen {

namespace {

constexpr uint16_t kModeFile = 0x81A4;       // regular file, rw-r--r--
constexpr uint16_t kModeDirectory = 0x41ED;  // folder, rwxr-xr-x
constexpr uint16_t kModeSymlink = 0xA1ED;    // symbolic link
constexpr uint8_t kFileProtectionClass = 3;  // until first user authentication

std::string Sha1(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha1(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), length);
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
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
    std::string digest = Sha1(domain + "-" + relativePath), out;
    for (unsigned char c : digest) {
        out.push_back(hex[c >> 4]);
        out.push_back(hex[c & 15]);
    }
    return out;
}

std::string MbdbRecordBytes(const MbdbItem& item, uint64_t inode) {
    MbdbBytes b;
    b.Str(item.domain).Str(item.relativePath);
    if (item.kind == MbdbKind::Symlink) {
        b.Str(item.linkTarget);
    } else {
        b.Absent();
    }
    const bool appDomain = item.domain.compare(0, 9, "AppDomain") == 0;
    if (item.kind == MbdbKind::File && !appDomain) {
        b.Str(Sha1(item.content));
    } else {
        b.Absent();
    }
    if (item.encryptionKey.empty()) {
        b.Absent();
    } else {
        b.Str(item.encryptionKey);
    }
    uint16_t mode = item.kind == MbdbKind::File ? kModeFile : item.kind == MbdbKind::Directory ? kModeDirectory
                                                                                                : kModeSymlink;
    uint8_t protection = item.protectionClass;
    if (protection == 0 && item.kind == MbdbKind::File) protection = kFileProtectionClass;
    b.U16(mode).U64(inode).U32(item.userId).U32(item.groupId);
    b.U32(item.time).U32(item.time).U32(item.time);
    b.U64(item.kind == MbdbKind::File ? item.content.size() : 0);
    b.U8(protection).U8(static_cast<unsigned>(item.properties.size()));
    for (const auto& p : item.properties) b.Str(p.first).Str(p.second);
    return b.bytes();
}

std::string MbdbFileBytes(const std::vector<MbdbItem>& items, bool addFolders) {
    std::string out = MbdbBytes().Header().bytes();
    std::set<std::pair<std::string, std::string>> folders;
    uint64_t inode = 1000;
    for (const MbdbItem& item : items) {
        if (addFolders) {
            // The domain root (empty path) and each folder above the item.
            std::vector<std::string> above{""};
            for (size_t slash = item.relativePath.find('/'); slash != std::string::npos;
                 slash = item.relativePath.find('/', slash + 1))
                above.push_back(item.relativePath.substr(0, slash));
            for (const std::string& folder : above) {
                if (!folders.insert({item.domain, folder}).second) continue;
                MbdbItem dir;
                dir.domain = item.domain;
                dir.relativePath = folder;
                dir.kind = MbdbKind::Directory;
                dir.time = item.time;
                out += MbdbRecordBytes(dir, inode++);
            }
            if (item.kind == MbdbKind::Directory && !folders.insert({item.domain, item.relativePath}).second)
                continue;
        }
        out += MbdbRecordBytes(item, inode++);
    }
    return out;
}

bool WriteMbdbBackup(const std::string& folder, const std::vector<MbdbItem>& items, bool contents, bool addFolders) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!WriteBytes(folder + "/Manifest.mbdb", MbdbFileBytes(items, addFolders))) return false;
    if (!contents) return true;
    for (const MbdbItem& item : items) {
        if (item.kind != MbdbKind::File) continue;
        if (!WriteBytes(folder + "/" + MbdbFileId(item.domain, item.relativePath), item.content)) return false;
    }
    return true;
}

}  // namespace backupgen
