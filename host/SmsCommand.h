// `ravelbox sms`: loads the SMS and iMessage conversations of an opened backup and prints them.
#pragma once

#include <cstdio>

class FolderHost;
class IDevice;

// Text: a line per conversation ("INDEX  IDENTIFIER  SERVICE  N messages", " (M restored)" when some
// are), with `messages` a line per message under it, then the counts. JSON: one object per
// conversation and line. The indexes are those `ravelbox delete sms --select` takes. Returns the exit
// code: 1 for a backup without sms.db, 2 for one whose sms.db cannot be read (one line on err).
int PrintSms(IDevice* device, const FolderHost& host, bool messages, bool json, FILE* out, FILE* err);
