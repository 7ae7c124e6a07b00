// What every listing command shares: a record's text line starts with its index (the one that `delete
// --select` takes) and what belongs to it follows on indented lines; --json prints JSON Lines (one
// JsonObject per record and line, "index" in each, nothing else on the standard output). A backup
// without the listing's databases is one line and exit 1; one whose database cannot be read is one
// line naming what is wrong, from the library's own log line, and exit 2.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class FolderHost;

// A database a listing reads: its file id in the backup and the name a user knows it by.
struct ListedDatabase {
    const char* fileId;
    const char* name;  // "sms.db"
};

// What a listing reads, and the words of its two failures.
struct ListingSource {
    const char* noun;  // "address book": "no address book in this backup"
    const char* what;  // "the address book": "the address book cannot be read: ..."
    std::vector<ListedDatabase> databases;
};

// True when the folder the library reads the backup from holds none of the source's databases.
bool HoldsNone(const FolderHost& host, const ListingSource& source);
// "ravelbox: no NOUN in this backup" on err; returns 1.
int ReportAbsent(const std::string& noun, FILE* err);
// "ravelbox: WHAT cannot be read: REASON" on err; returns 2.
int ReportUnreadable(const std::string& what, const std::string& reason, FILE* err);
// The same with the reason the library's first error line of the run gives, told of the source's
// database it names ("sms.db has no chat table").
int ReportUnreadable(const ListingSource& source, const FolderHost& host, FILE* err);

// A record's line: "INDEX  TEXT".
void PrintRecordLine(FILE* out, int index, const std::string& text);
// A text that may hold line breaks, every line after the first begun with `indent` blanks, so that
// it stays under the record it belongs to.
std::string IndentedText(const std::string& text, size_t indent);
// A field of a record's line: line breaks and tabs become blanks.
std::string OneLine(std::string text);
