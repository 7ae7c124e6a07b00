// `ravelbox notes`: loads the notes of an opened backup and prints them.
#pragma once

#include <cstdio>
#include <string>

#include "Printers.h"

class FolderHost;
class IDevice;
struct CMemoAttachment;

// Text: one line per note ("INDEX  MODIFIED_UTC  TITLE", " (marked for deletion)" or " (restored)"),
// then "N notes (M restored)". JSON: one object per note and line, its attachments in an array. The
// indexes are those that `ravelbox delete notes --select` takes. Returns the exit code: 1 for a backup
// without notes database, 2 for one that cannot be read (one line on err).
int PrintNotes(IDevice* device, const FolderHost& host, bool json, FILE* out, FILE* err);

// An attachment record's keys ("identifier", "kind", "file_path", "preview_path", "file_name",
// "file_size") added to the object, as the listings print them.
JsonObject NoteAttachmentObject(const CMemoAttachment& attachment, JsonObject object = JsonObject());
