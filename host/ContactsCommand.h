// `ravelbox contacts`: loads the contacts of an opened backup (or of the protocol backup the host
// names) and prints them.
#pragma once

#include <cstdio>

class FolderHost;
class IDevice;

// Text: per contact `INDEX  NAME  ORGANIZATION` (" (restored)" when restored) and one indented line
// per value (and its photo), then a count line. JSON: one object per contact and line. With `cards`
// the vCard files of that folder are listed; with `photos` each photo is copied into that folder.
// Returns the exit code: 1 for a backup without address book, 2 for one that cannot be read (one
// line on err).
int PrintContacts(IDevice* device, FolderHost& host, const char* cards, const char* photos, bool json, FILE* out,
                  FILE* err);
