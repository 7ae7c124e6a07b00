// Manifest.mbdb backups as iOS 9 and earlier write them: the binary index and the backed-up files
// flat in the folder under their file ids. Built from a byte writer of its own, never from the
// library's codec, so the tests compare two independent readings of the format.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "backupgen/BackupGen.h"

namespace backupgen {

// Big-endian Manifest.mbdb bytes, field by field; also used to build damaged files on purpose.
class MbdbBytes {
public:
    MbdbBytes& Header();  // "mbdb" 05 00
    MbdbBytes& U8(unsigned value);
    MbdbBytes& U16(unsigned value);
    MbdbBytes& U32(uint32_t value);
    MbdbBytes& U64(uint64_t value);
    MbdbBytes& Str(const std::string& text);  // 16-bit length and the bytes
    MbdbBytes& Absent();                      // the 0xFFFF marker of an absent string
    MbdbBytes& Raw(const std::string& bytes);
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// 40 lower-case hex digits of SHA-1(domain "-" relative path); FileId answers the same.
std::string MbdbFileId(const std::string& domain, const std::string& relativePath);

using MbdbProperties = std::vector<std::pair<std::string, std::string>>;

// One record as iOS wrote it: the link target only for a symbolic link, the content's SHA-1 as data
// hash for files outside the App domains, the key only in an encrypted backup; times are 32-bit.
std::string MbdbRecordBytes(const BackupFile& file, uint64_t inode, const MbdbProperties& properties = {});

// The header, then one record per row in the order given (WithFolders adds the folder rows).
std::string MbdbFileBytes(const std::vector<BackupFile>& rows);

// A whole iOS 9 folder: the three plists of plan.device, Manifest.mbdb, and unless contents is
// false every file's content flat as folder/<file id>.
bool WriteMbdbBackup(const std::string& folder, const BackupPlan& plan, bool contents = true);

// One entry of an iOS 9 source's local hash cache, the selection a host hands the write-back.
struct HashCacheEntry {
    std::string fileId;
    std::string domain;
    std::string relativePath;
};

// The hash cache's bytes: EE EE EE EE, the entry count, then per entry 4 bytes the reader skips, the
// three lengths (16 bits each) and the three texts; every number little-endian. `count` overrides the
// number written (-1: the entries' number), for damaged caches.
std::string HashCacheBytes(const std::vector<HashCacheEntry>& entries, int64_t count = -1);
bool WriteHashCache(const std::string& path, const std::vector<HashCacheEntry>& entries);
// The cache that selects every file of these items.
std::vector<HashCacheEntry> HashCacheOf(const std::vector<BackupFile>& files);

}  // namespace backupgen
