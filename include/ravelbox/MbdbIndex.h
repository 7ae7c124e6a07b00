// The write-back registry's own view of a backup's file index. The host creates an MbdbIndex, sets
// manifestPath to the backup's Manifest.mbdb or Manifest.db and hands it to its ConfigureTool; the first
// lookup loads the entries. The index owns its entries and frees them, with their raw copies, when it
// is destroyed; lists handed out by lookups point into it.
#pragma once

#include "ravelbox/RavelboxFactory.h"  // RAVELBOX_API: a host builds its own registry

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// One named property of a Manifest.mbdb record. Raw copies are new[] arrays with a terminator.
struct MbdbEntryProperty {
    MbdbEntryProperty() = default;
    ~MbdbEntryProperty() {
        delete[] nameBytes;
        delete[] valueBytes;
    }
    MbdbEntryProperty(const MbdbEntryProperty&) = delete;
    MbdbEntryProperty& operator=(const MbdbEntryProperty&) = delete;

    uint8_t nameLengthHigh = 0;
    uint8_t nameLengthLow = 0;
    char* nameBytes = nullptr;
    int nameLength = 0;
    std::string name;
    uint8_t valueLengthHigh = 0;
    uint8_t valueLengthLow = 0;
    char* valueBytes = nullptr;
    int valueLength = 0;
    std::string value;  // the bytes, or their upper-case hex when any byte is outside 32..127
    bool valueIsText = false;
};

// One file of the index. A Manifest.mbdb entry keeps each string's two length bytes as read and a new[]
// copy of its bytes with a terminator (null for an absent or empty string); a Manifest.db entry has only
// file id, domain, relative path and size (1 for a regular file, else 0), every raw part null or 0.
struct MbdbEntry {
    MbdbEntry() = default;
    ~MbdbEntry() {
        delete[] encryptionKeyBytes;
        delete[] fixedBytes;
        delete[] domainBytes;
        delete[] sizeBytes;
        delete[] linkTargetBytes;
        delete[] relativePathBytes;
        for (MbdbEntryProperty* property : properties) delete property;
    }
    MbdbEntry(const MbdbEntry&) = delete;
    MbdbEntry& operator=(const MbdbEntry&) = delete;

    uint8_t encryptionKeyLengthHigh = 0;
    uint8_t encryptionKeyLengthLow = 0;
    char* encryptionKeyBytes = nullptr;
    int encryptionKeyLength = 0;
    std::string encryptionKey;  // the bytes, or their upper-case hex (see encryptionKeyIsText)
    uint32_t inodeHigh = 0;
    int64_t modificationTime = 0;
    int64_t accessTime = 0;
    int64_t statusChangeTime = 0;
    std::string reserved;
    std::string dataHash;  // as encryptionKey
    unsigned char* fixedBytes = nullptr;  // the record's 40 fixed bytes as read
    int fixedLength = 0;                  // 30: the fixed bytes before the size
    std::string domain;
    uint8_t domainLengthHigh = 0;
    uint8_t domainLengthLow = 0;
    char* domainBytes = nullptr;
    int domainLength = 0;
    int64_t size = 0;
    uint8_t protectionClass = 0;
    const unsigned char* protectionClassBytes = nullptr;  // into fixedBytes, not a copy of its own
    int protectionClassLength = 0;
    uint32_t groupId = 0;
    uint32_t inodeLow = 0;
    bool encryptionKeyIsText = false;
    bool dataHashIsText = false;
    std::string fileId;
    unsigned char* sizeBytes = nullptr;  // the 8 size bytes as read
    int sizeLength = 0;
    uint8_t linkTargetLengthHigh = 0;
    uint8_t linkTargetLengthLow = 0;
    char* linkTargetBytes = nullptr;
    int linkTargetLength = 0;
    std::string linkTarget;
    uint16_t mode = 0;
    std::string relativePath;
    uint8_t relativePathLengthHigh = 0;
    uint8_t relativePathLengthLow = 0;
    char* relativePathBytes = nullptr;
    int relativePathLength = 0;
    std::vector<MbdbEntryProperty*> properties;  // owned
    const unsigned char* propertyCountBytes = nullptr;  // into fixedBytes, not a copy of its own
    int propertyCountLength = 0;
    uint8_t propertyCount = 0;
    uint32_t userId = 0;
};

class RAVELBOX_API MbdbIndex {
public:
    MbdbIndex() = default;
    ~MbdbIndex() {
        for (MbdbEntry* entry : entries) delete entry;
    }
    MbdbIndex(const MbdbIndex&) = delete;
    MbdbIndex& operator=(const MbdbIndex&) = delete;

    // Texts are compared exactly; entries are walked in index order. Each lookup first loads the
    // index when it is still empty.
    // The first entry of the domain whose relative path ends with name, where name occurs first.
    MbdbEntry* FindRecord(std::string domain, std::string name);
    MbdbEntry* FindRecordExact(std::string domain, std::string relativePath);
    // Every entry FindRecord's rule accepts.
    std::vector<MbdbEntry*> GetDomainRecords(std::string domain, std::string name);
    // The first "HomeDomain" entry whose relative path contains "SMS/sms.db".
    MbdbEntry* FindSmsDb();
    // Loads the entry list once, under loadLock, when the manifest exists and the list is empty (an
    // index whose file gave nothing is read again next time); true when the list holds entries.
    bool Load();

    std::string manifestPath;  // set by the host
    std::vector<MbdbEntry*> entries;  // empty until loaded; owned
    std::mutex loadLock;
};
