// The Manifest.mbdb codec: loads a whole Manifest.mbdb (the binary file index of backups before
// iOS 10) into memory, lets the write-back edit and add records, and writes the set back out.
// Records, properties and sets live in malloc memory and are released with mbdb_record_free and
// mbdb_free. Failures answer null or false and print a short text to standard output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The header every Manifest.mbdb starts with: "mbdb" and the version bytes 05 00.
constexpr size_t kMbdbHeaderSize = 6;
extern const unsigned char kMbdbHeader[kMbdbHeaderSize];
// A string length of 0xFFFF marks an absent string; so a string holds at most 65534 bytes.
constexpr uint16_t kMbdbAbsent = 0xFFFF;
constexpr size_t kMbdbMaxStringLength = 65534;
// Five length fields (10 bytes) and the 40-byte fixed part.
constexpr int32_t kMbdbMinRecordLength = 50;
constexpr size_t kMbdbFixedPartLength = 40;

struct MbdbCProperty {
    uint16_t nameLength;
    char* name;  // NUL-terminated copy
    uint16_t valueLength;
    char* value;  // NUL-terminated copy
};

struct MbdbCRecord {
    uint16_t domainLength;  // as in the file: 0 empty, 0xFFFF absent; both with a null pointer
    char* domain;           // NUL-terminated copy, or null
    uint16_t pathLength;
    char* path;
    uint16_t linkTargetLength;
    char* linkTarget;
    uint16_t dataHashLength;
    char* dataHash;  // exactly dataHashLength bytes, no terminator, or null
    uint16_t encryptionKeyLength;
    char* encryptionKey;
    uint16_t mode;
    uint32_t inodeHigh;
    uint32_t inodeLow;
    uint32_t userId;
    uint32_t groupId;
    uint32_t modifyTime;
    uint32_t accessTime;
    uint32_t changeTime;
    uint64_t size;
    uint8_t protectionClass;
    uint8_t propertyCount;
    MbdbCProperty** properties;  // propertyCount pointers, or null when the count is 0
    int32_t byteLength;          // the record's length in the file, kept current by the setters
};

// One loaded Manifest.mbdb. Owns its records.
struct MbdbCSet {
    unsigned char* header;  // copy of the 6 header bytes
    unsigned char* data;    // copy of the whole file
    size_t dataLength;
    std::vector<MbdbCRecord*> records;  // file order
};

// A new record with every byte zero; null after printing "Allocation Error!\n".
MbdbCRecord* mbdb_record_create();
// The empty record: link target, data hash and key absent, domain and path empty, byte length 50.
void mbdb_record_init(MbdbCRecord* record);
// Each answers the new length, or -1 (record unchanged) for a null record or more than 65534 bytes.
// An empty or null text stores length 0 (empty).
int mbdb_record_set_domain(const char* text, MbdbCRecord* record);
int mbdb_record_set_path(const char* text, MbdbCRecord* record);
// No bytes (null or count 0) store the absent marker.
int mbdb_record_set_datahash(size_t count, const char* bytes, MbdbCRecord* record);
// Reads one record from position, never past end; null when it would run past end.
MbdbCRecord* mbdb_parse_record(const unsigned char* position, const unsigned char* end);
void mbdb_record_free(MbdbCRecord* record);

MbdbCSet* mbdb_parse(const unsigned char* bytes, size_t count);
// Reads the whole file and parses it; closes the file in every case. Null also for a file whose
// records do not reach its end (cut short or damaged part-way).
MbdbCSet* mbdb_open(FILE* file);
void mbdb_free(MbdbCSet* set);
char* mbdb_strdup(const char* text);
// Writes the header and every record; false when the set is not a Manifest.mbdb set or any write,
// the flush or the close fails (a full disk among them).
bool mbdb_write(MbdbCSet* set, const std::wstring& path);
// Mode 1 appends the record itself (the set takes it), mode 0 a deep copy (the caller keeps its own).
// 0, or -1 when the copy or the append could not be made.
int mbdb_insert_record(int mode, MbdbCSet* set, MbdbCRecord* record);
