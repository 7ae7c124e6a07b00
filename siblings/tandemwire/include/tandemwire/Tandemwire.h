// Tandemwire: turns a protocol backup of contacts into the library's contact records. The backup is
// a folder of vCard files (versions 3.0 and 4.0), or one such file.
#pragma once

#include <string>
#include <vector>

#include "ravelbox/ContactRecords.h"
#include "tandemwire/Api.h"

// Appends one new record per vCard found (allocated with new; the caller owns them and their values)
// to `list`, after what it already holds. Files are read in name order, only those ending in ".vcf"
// (any letter case) when `folder` is a folder. False when nothing could be read; records appended
// before a failure stay.
TANDEMWIRE_API bool TranslateToContactData(std::wstring folder, std::vector<CContact*>& list);
