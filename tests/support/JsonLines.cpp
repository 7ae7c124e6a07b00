// JSON Lines read with cJSON (see JsonLines.h).
#include "support/JsonLines.h"

#include <cjson/cJSON.h>

#include <sstream>

namespace testsupport {

// Turns the host's printed lines into cJSON trees and offers checks on them. ParseJsonLines stops
// at the first bad line, with the objects before it still in the vector. Each tree is freed when
// its last shared pointer goes, so pointers got through Member are valid only while that object is
// held.
bool ParseJsonLines(const std::string& text, std::vector<Json>& objects, std::string& error) {
    objects.clear();
    if (text.empty() || text.back() != '\n') {
        error = "not lines: [" + text + "]";
        return false;
    }
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        const char* end = nullptr;
        // The final 1 makes cJSON reject anything after the value, so two objects on one line
        // fail. A blank line fails as well.
        Json object(cJSON_ParseWithOpts(line.c_str(), &end, 1), cJSON_Delete);
        if (!object || !cJSON_IsObject(object.get())) {
            error = "not one JSON object: [" + line + "]";
            return false;
        }
        objects.push_back(object);
    }
    return true;
}

std::string NonSnakeKeys(const cJSON* json) {
    std::string bad;
    for (const cJSON* item = json ? json->child : nullptr; item; item = item->next) {
        if (item->string) {
            const std::string key = item->string;
            // An empty key counts as bad, as does one that starts with a digit or underscore:
            // "a_1" passes, "_a" doesn't.
            bool snake = !key.empty() && key[0] >= 'a' && key[0] <= 'z';
            for (char c : key) snake = snake && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
            if (!snake) bad += key + "\n";
        }
        // Array elements have no key of their own but are still entered, so objects inside arrays
        // are checked too.
        bad += NonSnakeKeys(item);
    }
    return bad;
}

const cJSON* Member(const cJSON* object, const char* key) { return cJSON_GetObjectItemCaseSensitive(object, key); }
bool IsBool(const cJSON* object, const char* key) { return cJSON_IsBool(Member(object, key)); }
bool IsNumber(const cJSON* object, const char* key) { return cJSON_IsNumber(Member(object, key)); }
int IntOf(const cJSON* object, const char* key) {
    const cJSON* value = Member(object, key);
    // A missing member and one that isn't a number both give -1, so use IsNumber where -1 could be
    // a real value.
    return cJSON_IsNumber(value) ? value->valueint : -1;
}

}  // namespace testsupport
