// The in-memory index of every file of one backup (Manifest.mbdb, Manifest.db or iCloudData.db).
// The device builds one at the first request and keeps it; managers walk its lists directly.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One file of the backup, read field by field by the managers.
struct MbdbRecord {
    std::string fileId;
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
    std::pair<std::string, std::string>* properties = nullptr;  // propertyCount pairs, new[]
};

class CMbdbParser {
public:
    CMbdbParser();
    ~CMbdbParser();
    CMbdbParser(const CMbdbParser&) = delete;
    CMbdbParser& operator=(const CMbdbParser&) = delete;

    // Loads the index from the folder: 0 when an index was read, -1 when none could be.
    int ReadMBDB(std::wstring folder);

    std::vector<MbdbRecord*> records;               // owns every record
    std::vector<MbdbRecord*> wechatRecords;
    std::vector<MbdbRecord*> thumbnailRecords;
    std::vector<MbdbRecord*> wechatSessionRecords;
    std::vector<MbdbRecord*> wechatGroupPicRecords;
    std::vector<MbdbRecord*> kikRecords;
    int64_t manifestSize = 0;
    bool twoCharLayout = false;   // files lie in "xx\" sub-folders named by their id's first two characters
    std::wstring indexFolder;
    std::wstring keyDatabaseList;
};
