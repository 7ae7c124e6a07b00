// The write-back registry: the host creates a ConfigureTool, fills its folders, iOS major version,
// index and parent file id, and passes it to the managers it wants to wipe or delete with. Managers
// change copies of backup files in workFolder and record them (or removals) in entries, which the host
// reads afterwards. The registry never frees index (the host's) nor the ConfigureEntry objects it is
// given; MakeEntry's result belongs to the caller.
#pragma once

#include "ravelbox/RavelboxFactory.h"  // RAVELBOX_API: a host builds its own registry

#include <boost/any.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class MbdbIndex;
struct MbdbEntry;

// What one entry of the registry is made from.
struct ConfigureEntry {
    std::string description;
    std::string domain;
    int32_t executeType = 0;  // 0: write the registered copy back; 1: remove the file from the backup
    std::string fileId;
    std::string note = "No note";
    std::string parent;
    std::string fullName;
};

class RAVELBOX_API ConfigureTool {
public:
    ConfigureTool() = default;
    ~ConfigureTool() = default;

    // A new entry (the caller frees it) with the file id and execute type.
    ConfigureEntry* MakeEntry(std::string fileId, int executeType);
    // Registers the entry under its file id; the first registration of a file id wins. Null does nothing.
    void AddEntry(ConfigureEntry* entry);
    // Copies the backup file of this id to rootFolder + "\" + id; that path, or empty when nothing was copied.
    std::string CopyFileToDevicesDirectory(std::string rootFolder, std::string fileId);
    // Entries of positive size whose relative path contains text, in index order.
    std::vector<MbdbEntry*> FindRecordsContaining(std::string text);
    // "MediaDomain" entries of positive size under "SMS/Attachments" whose relative path contains text.
    std::vector<MbdbEntry*> FindSmsAttachments(std::string text);
    // The path when it exists, else the same path moved from workFolder into backupFolder when that
    // exists, else empty.
    std::string GetFilePath(std::string path);
    // Copies a notes file into keepFolder and workFolder; the working copy's path and, in size, the
    // index entry's size; empty (size untouched) when it fails.
    std::string CopyNotesFile(std::string name, int64_t& size);
    // Registers a notes file for removal; always answers an empty text.
    std::string RegisterNotesFile(std::string name);

    // Each registers its category's database; true when an entry was added or already present.
    bool RegisterCalendarDb();
    bool RegisterCalendarDbSelected();
    bool RegisterBookmarksDb();
    bool RegisterCallHistoryDb();
    bool RegisterAddressBookDb();
    bool RegisterNotesDb();
    bool RegisterSmsDb();
    bool RegisterWeChatDb();
    bool RegisterRecordingsDb();
    bool RegisterSafariHistoryDb();
    bool RegisterViberContactsDb();
    bool RegisterWhatsAppDb();
    bool RegisterKikDb();
    bool RegisterLineDb();

    std::string keepFolder;    // copies of files registered for removal, and the first copy of a notes file
    uint32_t iosMajor = 0;     // 0 counts as old
    std::string backupFolder;  // the backup the files are copied from
    MbdbIndex* index = nullptr;  // the host's; null makes every index-based operation do nothing
    std::string workFolder;    // the working copies
    std::string parentFileId;  // RegisterSmsDb's key, and the parent of SMS and Kik removals
    // File id to entry dictionary (std::map<std::string, boost::any>): "ExecuteType" (int),
    // "Description", "Parent" (only when not empty), "Note", "Domain", "FullName" (texts), "Result" (bool).
    std::map<std::string, boost::any> entries;
};
