// What every command prints the same way: record texts as JSON strings, times as ISO 8601 UTC texts
// (the "_utc" fields and the "date" of listings), paths with "/" only, and JSON objects built key by key.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// A JSON string of a record text; invalid UTF-8 becomes U+FFFD, so the output stays valid JSON.
std::string JsonText(const char* text);

// Whether a time lies in the range a calendar can show (a hostile stored value may not).
bool ShownTime(int64_t appleSeconds);
// "2020-01-01T03:21:00Z" for seconds since 2001-01-01 (Apple time); "?" when it cannot be shown.
std::string IsoUtc(int64_t appleSeconds);
// The same as a JSON value: the quoted text, or null when the time is unknown or cannot be shown.
std::string JsonIsoUtc(int64_t appleSeconds, bool known);

// The path with every "\" turned into "/".
std::string Slashes(std::string path);

// One JSON object, built key by key in the order it is printed. Keys are the command's own snake_case
// names; values are written as JSON: texts escaped, flags true or false, unknown dates null.
class JsonObject {
public:
    JsonObject& Int(const char* key, long long value);
    JsonObject& Text(const char* key, const std::string& value);
    JsonObject& Bool(const char* key, bool value);
    JsonObject& Date(const char* key, int64_t appleSeconds, bool known);
    JsonObject& Null(const char* key);
    JsonObject& Raw(const char* key, const std::string& json);  // a value already written as JSON
    std::string Json() const { return "{" + body + "}"; }

private:
    JsonObject& Key(const char* key);
    std::string body;
};

// "[A, B]" of values already written as JSON.
std::string JsonArray(const std::vector<std::string>& values);
// The object as one line of JSON Lines.
void PrintJsonLine(FILE* out, const JsonObject& object);
