// What `ravelbox restore` did to its destination, told from the destination's index and files before
// and after the write-back: per kind the files copied (new to the destination), replaced and merged
// (a database whose new bytes are not the source's), and, for sms.db and the address book, the live
// records before and after when the file changed ("replaced sms.db: 105 messages -> 8").
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

class FolderHost;
class JsonObject;

// The names of a restore kinds mask: "full", or sms, contacts, whatsapp, wechat, notes, merge and any
// other bit in hexadecimal.
std::vector<std::string> RestoreKindNames(int kinds);

class RestoreReport {
public:
    // Takes the destination's state before the write-back. sourceFolder is where the source's files and
    // index lie; empty when they cannot be compared (a downloaded iCloud folder).
    RestoreReport(FolderHost& destination, const std::string& sourceFolder, int kinds);
    // Takes the state after a write-back that reported success.
    void Finish();

    void PrintText(FILE* out) const;
    // "files" and "databases".
    void AddJson(JsonObject& object) const;

    struct FileState {
        std::string fileId;
        long long size = -1;  // -1: not in the folder
        long long modified = 0;
        unsigned long long inode = 0;
    };
    using Files = std::map<std::pair<std::string, std::string>, FileState>;  // by domain and relative path

    struct KindCount {
        std::string kind;
        int copied = 0, replaced = 0, merged = 0;
    };
    struct Database {
        const char* name;
        const char* records;  // "messages"
        std::string action;   // "replaced" or "merged"
        long long before = -1, after = -1;  // -1: could not be read
    };

private:
    FolderHost& destination;
    const std::string sourceFolder;
    const int kinds;
    Files before;
    std::map<std::string, long long> recordsBefore;  // by database name
    std::vector<KindCount> counts;
    std::vector<Database> databases;
};
