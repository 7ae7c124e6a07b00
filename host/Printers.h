// What every command prints the same way: record texts as JSON strings, times as ISO 8601 UTC texts
// (the "_utc" fields and the "date" of listings), paths with "/" only.
#pragma once

#include <cstdint>
#include <string>

// A JSON string of a record text; invalid UTF-8 becomes U+FFFD, so the output stays valid JSON.
std::string JsonText(const char* text);

// "2020-01-01T03:21:00Z" for seconds since 2001-01-01 (Apple time); "?" when it cannot be shown.
std::string IsoUtc(int64_t appleSeconds);
// The same as a JSON value: the quoted text, or null when the time is unknown.
std::string JsonIsoUtc(int64_t appleSeconds, bool known);

// The path with every "\" turned into "/".
std::string Slashes(std::string path);
