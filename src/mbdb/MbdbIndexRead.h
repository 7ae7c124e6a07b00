// The registry index's reader: a Manifest.mbdb read field by field, or the Files table of a
// Manifest.db, into new MbdbEntry records (ravelbox/MbdbIndex.h). Independent of the device's index.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ravelbox/MbdbIndex.h"

class ByteReader;
class ReadDb;

namespace mbdb {

constexpr const char* kManifestDbName = "Manifest.db";
constexpr const char* kSelectFiles = "SELECT fileID,domain,relativePath,flags,file From Files;";

// New entries (the caller frees them): from the table Files when the name after the last "\" or "/" is
// exactly "Manifest.db", else from the Manifest.mbdb at path. What could be read before a fault or the
// end of a cut file is kept; a path without a separator, an unreadable or foreign file give none.
std::vector<MbdbEntry*> ReadMBDB(std::string path);
std::vector<MbdbEntry*> ReadManifestDbFiles(std::string path);

// Opens a Manifest.db for reading through the one read opener, so nothing is written beside it and
// rows still in its -wal are read; db closes it (and drops any private copy). -2 for a null argument,
// else SQLITE_OK, or SQLITE_CANTOPEN, SQLITE_NOTADB or SQLITE_IOERR with db.error() saying why.
int OpenManifestDb(const char* path, ReadDb* db);

// One length-prefixed string of a Manifest.mbdb at position, never read past file's end. The length
// bytes come back as read; bytes receives a new[] copy with a terminator and length its count, or null
// and 0 for an absent (0xFFFF) or empty string. A string that runs past the end gives an empty text and
// moves position to the end, where the record is cut.
std::string ReadMbdbEntryString(ByteReader& file, int64_t& position, uint8_t& lengthHigh, uint8_t& lengthLow,
                                char*& bytes, int& length);
// The same, judged: the bytes themselves when each is 32 to 127 (isText set), else their upper-case
// hex; an empty value is text, an absent one is not.
std::string ReadMbdbEntryValue(ByteReader& file, int64_t& position, uint8_t& lengthHigh, uint8_t& lengthLow,
                               char*& bytes, int& length, bool& isText);

}  // namespace mbdb
