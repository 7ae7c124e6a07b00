// The rules every listing keeps (see Listing.h).
#include "Listing.h"

#include "BackupIndex.h"
#include "FolderHost.h"
#include "LibraryLog.h"

namespace {

// Turns a failed listing into one error line and an exit code, and lays out record text so that it
// stays under its index. A command asks HoldsNone before it loads anything and ends with
// ReportAbsent when no database is there. After a failed load, ReportUnreadable takes the first
// failure from the library's log, picks the database it concerns, swaps that file's path for its
// name and only then rephrases the reason.
bool StartsWith(const std::string& text, const std::string& head) { return text.compare(0, head.size(), head) == 0; }

// The text with the path of the named database (a run of non-blanks ending in its file id, or the
// folder's path up to it) replaced by the database's name.
std::string NamingTheDatabase(std::string text, const std::string& folder, const ListedDatabase& database) {
    // With folder "/My Backup", "cannot read /My Backup/ab/abc1: cut" becomes "cannot read sms.db:
    // cut" for file id "abc1". Looking for the folder first keeps a path with blanks whole.
    const size_t id = text.find(database.fileId);
    if (id == std::string::npos) return text;
    size_t start = text.rfind(folder, id);
    if (start == std::string::npos || folder.empty()) {
        // An empty folder would match right at the id and leave the directories before it in the
        // text, so it also takes this search back to the last blank.
        start = text.find_last_of(" \t", id);
        start = start == std::string::npos ? 0 : start + 1;
    }
    text.replace(start, id + std::string(database.fileId).size() - start, database.name);
    return text;
}

// "sms.db has no chat table" for the library's "no such table: chat"; other reasons as they stand.
std::string Phrased(const std::string& reason, const std::string& name) {
    const char kNoTable[] = "no such table: ";
    const char kNoColumn[] = "no such column: ";
    const char kNotDatabase[] = "not a SQLite database";
    const std::string cannotRead = "cannot read " + name + ": ";
    // This matches only once the path has been replaced by the name: "cannot read sms.db: cut"
    // becomes "sms.db: cut".
    if (StartsWith(reason, cannotRead)) return name + ": " + reason.substr(cannotRead.size());
    if (StartsWith(reason, kNoTable)) return name + " has no " + reason.substr(sizeof kNoTable - 1) + " table";
    if (StartsWith(reason, kNoColumn)) return name + " has no " + reason.substr(sizeof kNoColumn - 1) + " column";
    if (StartsWith(reason, kNotDatabase)) return name + " is not a SQLite database";
    if (reason.find(name) != std::string::npos) return reason;
    return name + ": " + reason;
}

}  // namespace

bool HoldsNone(const FolderHost& host, const ListingSource& source) {
    const std::string folder = host.ReadFolder();
    // One database found is enough to go on to loading; a source that lists none counts as absent.
    for (const ListedDatabase& database : source.databases)
        if (!BackupFilePath(folder, database.fileId).empty()) return false;
    return true;
}

int ReportAbsent(const std::string& noun, FILE* err) {
    std::fprintf(err, "ravelbox: no %s in this backup\n", noun.c_str());
    return 1;
}

int ReportUnreadable(const std::string& what, const std::string& reason, FILE* err) {
    std::fprintf(err, "ravelbox: %s cannot be read: %s\n", what.c_str(), OneLine(reason).c_str());
    return 2;
}

int ReportUnreadable(const ListingSource& source, const FolderHost& host, FILE* err) {
    const std::string reason = LibraryFailure();
    if (reason.empty() || source.databases.empty())
        return ReportUnreadable(source.what, reason.empty() ? "damaged, cut short or not a database" : reason, err);
    // The database the line names, else the first one the backup holds.
    const std::string folder = host.ReadFolder();
    const ListedDatabase* named = nullptr;
    // The first match in the source's order wins, since named is set once.
    for (const ListedDatabase& database : source.databases)
        if (!named && reason.find(database.fileId) != std::string::npos) named = &database;
    for (const ListedDatabase& database : source.databases)
        if (!named && !BackupFilePath(folder, database.fileId).empty()) named = &database;
    // The list cannot be empty here, because that case returned above.
    if (!named) named = &source.databases.front();
    return ReportUnreadable(source.what, Phrased(NamingTheDatabase(reason, folder, *named), named->name), err);
}

void PrintRecordLine(FILE* out, int index, const std::string& text) { std::fprintf(out, "%d  %s\n", index, text.c_str()); }

std::string IndentedText(const std::string& text, size_t indent) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r') {
            out += c;
            continue;
        }
        // With an indent of 4, "a\r\nb" gives "a", one break, four blanks and "b"; a lone "\r"
        // breaks the line too.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;  // one break for "\r\n"
        out += '\n';
        out.append(indent, ' ');
    }
    return out;
}

std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return text;
}
