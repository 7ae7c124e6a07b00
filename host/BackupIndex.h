// A backup folder's own index as the sample host reads it to tell what a command did: Manifest.db
// (under either case of its name) or Manifest.mbdb, through the library's MbdbIndex.
#pragma once

#include <string>

struct MbdbEntry;

// The path to hand MbdbIndex for the folder's index; empty when the folder has none.
std::string IndexPathOf(const std::string& folder);

// A file with content: Manifest.mbdb gives its mode and size, Manifest.db size 1 for any file.
bool IsIndexedFile(const MbdbEntry* entry);

// Exactly 40 lower-case hexadecimal characters: only such a text from an index becomes a path.
bool IsFileId(const std::string& text);

// Where the folder keeps a file id, flat or in its two-character sub-folder; empty when it does not
// or when the id is no file id.
std::string BackupFilePath(const std::string& folder, const std::string& fileId);
