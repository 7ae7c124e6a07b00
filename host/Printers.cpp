// The shared printers of the commands (see Printers.h).
#include "Printers.h"

#include <cstdio>
#include <ctime>

#include "FolderHost.h"

namespace {

constexpr int64_t kAppleEpoch = 978307200;  // 2001-01-01 in Unix seconds
// Times a stored value cannot be shown for: far outside any calendar a phone keeps (and outside what
// the conversion to Unix time can add without overflow).
constexpr int64_t kShownRange = int64_t{1} << 40;

}  // namespace

// A text cut at 256 bytes may end inside a character: its invalid bytes become U+FFFD.
std::string JsonText(const char* text) {
    std::string out = "\"";
    for (wchar_t wc : Utf8ToWideHost(text)) {
        uint32_t c = static_cast<uint32_t>(wc);
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0xFFFD) {
            std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
            out += escaped;
        } else {
            AppendUtf8Host(out, c);
        }
    }
    return out + "\"";
}

bool ShownTime(int64_t appleSeconds) { return appleSeconds > -kShownRange && appleSeconds < kShownRange; }

std::string IsoUtc(int64_t appleSeconds) {
    if (!ShownTime(appleSeconds)) return "?";
    std::time_t unix = static_cast<std::time_t>(appleSeconds + kAppleEpoch);
    std::tm tm{};
    char text[32] = "?";
    if (gmtime_r(&unix, &tm)) std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

std::string JsonIsoUtc(int64_t appleSeconds, bool known) {
    return known && ShownTime(appleSeconds) ? "\"" + IsoUtc(appleSeconds) + "\"" : "null";
}

std::string Slashes(std::string path) {
    for (char& c : path)
        if (c == '\\') c = '/';
    return path;
}

JsonObject& JsonObject::Key(const char* key) {
    if (!body.empty()) body += ", ";
    body += JsonText(key) + ": ";
    return *this;
}

JsonObject& JsonObject::Int(const char* key, long long value) {
    Key(key).body += std::to_string(value);
    return *this;
}

JsonObject& JsonObject::Text(const char* key, const std::string& value) {
    Key(key).body += JsonText(value.c_str());
    return *this;
}

JsonObject& JsonObject::Bool(const char* key, bool value) {
    Key(key).body += value ? "true" : "false";
    return *this;
}

JsonObject& JsonObject::Date(const char* key, int64_t appleSeconds, bool known) {
    Key(key).body += JsonIsoUtc(appleSeconds, known);
    return *this;
}

JsonObject& JsonObject::Null(const char* key) {
    Key(key).body += "null";
    return *this;
}

JsonObject& JsonObject::Raw(const char* key, const std::string& json) {
    Key(key).body += json;
    return *this;
}

std::string JsonArray(const std::vector<std::string>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
    return out + "]";
}

void PrintJsonLine(FILE* out, const JsonObject& object) { std::fprintf(out, "%s\n", object.Json().c_str()); }
