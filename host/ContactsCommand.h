// `ravelbox contacts`: loads the contacts of an opened backup (or of the protocol backup the host
// names) and prints them.
#pragma once

#include <cstdio>
#include <string>

class IDevice;

// Text: per contact `INDEX  NAME  ORGANIZATION` (" (restored)" when restored) and one indented line
// per value, then a count line. JSON: one object per contact per line. `escape` turns a UTF-8 text
// into a JSON string literal. Returns the exit code; a database that could not be read prints one
// error line on `err` and gives 2.
int PrintContacts(IDevice* device, const std::string& folder, bool json, FILE* out, FILE* err,
                  std::string (*escape)(const char*));
