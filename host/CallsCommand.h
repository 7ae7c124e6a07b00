// `ravelbox calls`: loads the call history of an opened backup and prints it.
#pragma once

#include <cstdio>
#include <string>

class IDevice;

// Text: one line per call ("INDEX  DATE  ADDRESS  N s  originated N", " (restored)" for a restored
// call), then "N calls (M restored)". JSON: one object per call per line. The indexes are those that
// `ravelbox delete calls --select` takes. `escape` turns a UTF-8 text into a JSON string literal.
// Returns the exit code.
int PrintCalls(IDevice* device, bool json, FILE* out, std::string (*escape)(const char*));
