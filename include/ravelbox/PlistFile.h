// Reading a backup folder's own property lists (Info.plist, Manifest.plist) for a host, with the
// library's reader: its nesting and size are bounded, so a hostile list fails instead of exhausting
// the stack or the memory.
#pragma once

#include <map>
#include <string>

#include "ravelbox/RavelboxFactory.h"

// The top-level entries of a property list whose root is a dictionary: its strings and its booleans
// (entries of other types are left out).
struct PlistFileEntries {
    std::map<std::string, std::string> texts;
    std::map<std::string, bool> flags;
};

// Reads the file at path (UTF-8, "/" between folders; binary or XML). False, with out unchanged, when
// the file cannot be read, is empty or larger than 64 MiB, or is no property list with a dictionary
// root.
RAVELBOX_API bool ReadPlistFileEntries(const std::string& path, PlistFileEntries& out);
