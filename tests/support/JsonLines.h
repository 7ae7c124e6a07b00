// Reading what the sample host prints for programs: JSON Lines, one object per line, parsed with
// cJSON, and the checks every such object must pass.
#pragma once

#include <memory>
#include <string>
#include <vector>

struct cJSON;

namespace testsupport {

using Json = std::shared_ptr<cJSON>;

// Every line of the text parsed as one JSON object; false with the first bad line in error (an empty
// text, a text that does not end with a line break, or a line that is no object).
bool ParseJsonLines(const std::string& text, std::vector<Json>& objects, std::string& error);

// The keys, at any depth, that are not snake_case ("deviceName"), one a line; empty when all are.
std::string NonSnakeKeys(const cJSON* json);

// The member's value, or null when it is missing.
const cJSON* Member(const cJSON* object, const char* key);
bool IsBool(const cJSON* object, const char* key);
bool IsNumber(const cJSON* object, const char* key);
int IntOf(const cJSON* object, const char* key);

}  // namespace testsupport
