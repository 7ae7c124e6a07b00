// The in-memory index of every file of one backup (Manifest.mbdb, Manifest.db or iCloudData.db).
// The device builds one at the first request and keeps it; managers walk its lists directly and
// find files through its lookups, which answer full paths inside the index folder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "device/MbdbRecord.h"

class ByteReader;
class PathSearch;


class CMbdbParser {
public:
    CMbdbParser();
    ~CMbdbParser();
    CMbdbParser(const CMbdbParser&) = delete;
    CMbdbParser& operator=(const CMbdbParser&) = delete;

    // Loads the index from the first source the folder holds: 0 when it was read whole, -1 when
    // none could be read or the one found was cut short or unreadable (records read so far stay).
    int ReadMBDB(std::wstring folder);
    int ReadMBDBiOS10(std::wstring folder);
    int LoadDownloadFileFromSqlitedb(std::wstring folder);

    // Full paths of matching files; empty when nothing matches.
    std::wstring FindFilePathByRelativePath(std::string text);
    std::wstring FindThumbnailFilePath(std::string text);
    std::wstring FindWhatsAppProfileFilePath(std::string name);
    std::wstring FindKikFilePath(std::string& text);
    std::wstring FindWechatFilePath(std::string name, bool thumbnailWanted, std::string secondText);
    std::wstring GetRecordFilePath(std::wstring folder, const MbdbRecord& record);
    // Lookups (and the key-database list) answer paths in folder from now on, for an index read in
    // one place whose files lie in another (an encrypted Manifest.mbdb backup's decrypted copy).
    void RehomeFiles(const std::wstring& folder);

    // The key databases met while loading, written to "AttachDBName.config" beside the executable.
    bool MarkAttachDBName(std::string relativePath);
    bool IsAllAttachDBFound();
    void WriteAttachDBConfig();

    std::vector<MbdbRecord*> records;               // list 0: every record; owns them (those added from
                                                    // outside too, made with new)
    std::vector<MbdbRecord*> wechatRecords;         // list 1
    std::vector<MbdbRecord*> thumbnailRecords;      // list 2
    std::vector<MbdbRecord*> wechatSessionRecords;  // list 3
    std::vector<MbdbRecord*> wechatGroupPicRecords; // list 4 (Manifest.db only)
    std::vector<MbdbRecord*> kikRecords;            // list 5 (Manifest.db only)
    int64_t manifestSize = 0;
    bool twoCharLayout = false;   // files lie in "xx\" sub-folders named by their id's first two characters
    std::wstring indexFolder;
    std::wstring keyDatabaseList;  // one path per key database, each followed by "\n"

private:
    // The records a load makes live in blocks, allocated and freed a block at a time rather than one
    // by one. A loader fills the slot NewRecord answers and keeps it with AddRecord; a slot that is
    // not kept is emptied and reused by the next NewRecord.
    struct RecordBlock {
        MbdbRecord* slots = nullptr;  // size records, each made in place
        size_t size = 0;
    };
    MbdbRecord& NewRecord();
    // Whether record lies in one of the blocks; hint names the block to try first and learns the hit.
    bool InRecordBlock(const MbdbRecord* record, size_t& hint) const;
    // Appends the record NewRecord answered last to list 0 and sorts it into the lists its source fills.
    void AddRecord(MbdbRecord* record, bool manifestDbLists);
    // A key database not met before; only then is its path worth building.
    bool IsNewKeyDatabase(const MbdbRecord& record);
    void AppendKeyDatabase(const std::wstring& path);
    bool MarkKeyDatabase(const std::string& relativePath);
    std::wstring StandardPath(const MbdbRecord& record) const;
    std::wstring JoinedPath(const MbdbRecord& record) const;

    // The first record of list 0 of positive size whose relative path holds text and that passes
    // test, as its standard path; records that yield no path are passed over.
    template <class Test>
    std::wstring FirstFilePath(const std::string& text, Test test);
    // The search over list 0's paths, once lookups it could serve have walked the list a few times;
    // null before, and when it could not be built.
    const PathSearch* Search();

    friend std::string ReadMbdbString(ByteReader& file, CMbdbParser& index, int64_t& position);

    std::vector<RecordBlock> recordBlocks_;
    size_t blockUsed_ = 0;       // slots of the last block handed to list 0
    bool slotFilled_ = false;    // the next slot holds a record that was not kept
    bool attachDbFound_[11] = {};
    bool mbdbCutShort_ = false;  // a Manifest.mbdb read ran into the end of the file
    std::unique_ptr<PathSearch> pathSearch_;
    std::once_flag pathSearchBuilt_;  // lookups may run on several threads at once
    std::atomic<size_t> walkedRecords_{0};  // by lookups the search could have served
};

// One length-prefixed string of a loaded Manifest.mbdb at position (advanced past what was read);
// an absent, empty or overlong string reads as empty. The property value form turns bytes outside
// printable ASCII into upper-case hex.
std::string ReadMbdbString(ByteReader& file, CMbdbParser& index, int64_t& position);
std::string ReadMbdbPropertyValue(ByteReader& file, CMbdbParser& index, int64_t& position);

// The file id of domain and relative path; empty when either is empty.
std::string GetBackupFileHash(std::string domain, std::string relativePath);

// What may become a path inside a backup folder: a file id is exactly 40 lower-case hex digits;
// a downloaded file's save name is a plain name, without separators, "." or "..".
bool IsBackupFileId(const std::string& text);
bool IsPlainFileName(const std::string& text);
