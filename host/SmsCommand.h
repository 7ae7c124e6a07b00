// `ravelbox sms`: loads the SMS and iMessage conversations of an opened backup and prints them.
#pragma once

#include <cstdio>
#include <string>

class IDevice;

// Text: one line per conversation (identifier, service, message count) and with `messages` one line
// per message. JSON: one object per conversation per line. `escape` turns a UTF-8 text into a JSON
// string literal. Returns the exit code.
int PrintSms(IDevice* device, bool messages, bool json, FILE* out, std::string (*escape)(const char*));
