// `ravelbox calls`: loads the call history of an opened backup and prints it.
#pragma once

#include <cstdio>

class FolderHost;
class IDevice;

// Text: one line per call ("INDEX  DATE  ADDRESS  N s  outgoing|incoming", the stored flags when they
// say more, " (restored)" for a restored call), then "N calls (M restored)". JSON: one object per call
// and line. The indexes are those that `ravelbox delete calls --select` takes. Returns the exit code:
// 1 for a backup without call database, 2 for one that cannot be read (one line on err).
int PrintCalls(IDevice* device, const FolderHost& host, bool json, FILE* out, FILE* err);
