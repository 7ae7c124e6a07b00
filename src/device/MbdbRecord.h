// One record of a backup's file index, on its own so that the managers can read records through the
// services header without the index itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

// One file of the backup, read field by field by the managers.
struct MbdbRecord {
    std::string fileId;         // empty for Manifest.mbdb (computed with GetBackupFileHash)
    std::string domain;
    std::string relativePath;
    std::string linkTarget;
    std::string dataHash;       // raw bytes
    std::string encryptionKey;  // raw bytes
    std::string reserved;
    uint16_t mode = 0;
    uint32_t inodeHigh = 0;
    uint32_t inodeLow = 0;
    uint32_t userId = 0;
    uint32_t groupId = 0;
    int64_t modificationTime = 0;
    int64_t accessTime = 0;
    int64_t statusChangeTime = 0;
    int64_t size = 0;            // only records with a positive size count as files
    uint8_t protectionClass = 0;
    uint8_t propertyCount = 0;
    std::pair<std::string, std::string>* properties = nullptr;  // propertyCount pairs, new[]; owned
};
