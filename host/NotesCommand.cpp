// `ravelbox notes` (see NotesCommand.h): loads the notes manager and reads its notes by count and index.
#include "NotesCommand.h"

#include <vector>

#include "Command.h"
#include "FolderHost.h"
#include "Listing.h"
#include "OpenedBackup.h"
#include "Printers.h"
#include "ravelbox/NoteRecords.h"
#include "ravelbox/Ravelbox.h"

namespace {

// Lists a backup's notes from either of two databases, as text lines or JSON Lines. PrintNotes
// leaves early when neither database is there, then makes and loads the manager and walks its
// notes by index. A primary key of 0 marks a note as restored, which drives the count, the text
// suffix and the JSON "deleted" flag alike. Attachments are turned into JSON objects by a function
// that other listings can call too.
const ListingSource kNotes = {"notes database",
                              "the notes",
                              {{"4f98687d8ab0d6d1a371110e6b7300f6e465bef2", "NoteStore.sqlite"},
                               {"ca3bc056d4da0bbf88b5fb3be254f3b7147e639c", "notes.sqlite"}}};

// A note restored from free space has no row of its own.
bool Restored(const CMemo& note) { return note.primaryKey == 0; }

}  // namespace

JsonObject NoteAttachmentObject(const CMemoAttachment& a, JsonObject object) {
    // The object comes in by value, so a caller may pass one that already holds keys and these
    // follow them. Both paths are converted from wide text to UTF-8 before their backslashes are
    // turned.
    return object.Text("identifier", a.identifier)
        .Int("kind", a.kind)
        .Text("file_path", Slashes(WideToUtf8Host(a.filePath)))
        .Text("preview_path", Slashes(WideToUtf8Host(a.previewPath)))
        .Text("file_name", a.fileName)
        .Int("file_size", a.fileSize);
}

int PrintNotes(IDevice* device, const FolderHost& host, bool json, FILE* out, FILE* err) {
    // This comes before the manager is made, so a backup without notes ends with exit code 1 and
    // not as a failed load.
    if (HoldsNone(host, kNotes)) return ReportAbsent(kNotes.noun, err);
    IMemoManager* manager = nullptr;
    device->GetMemoManager(&manager, nullptr);
    if (!manager) {
        std::fprintf(err, "ravelbox: no notes manager\n");
        return kExitBad;
    }
    // -1 only when loaded before; below it a notes database was there but could not be read.
    if (manager->LoadMemo() < -1) {
        // From here on each return has to release the manager.
        manager->Release();
        return ReportUnreadable(kNotes, host, err);
    }
    // A load that answered -1 gets here as well, and the notes loaded earlier are listed.
    const int count = manager->GetMemosNum();
    int restored = 0;
    for (int i = 0; i < count; ++i) {
        const CMemo* note = manager->GetMemoByIndex(i);
        if (!note) continue;
        // Counted ahead of the JSON branch, though only the text total shows it.
        restored += Restored(*note) ? 1 : 0;
        if (json) {
            // Each attachment is written out as JSON first, because Raw inserts its value
            // unescaped. Null entries are dropped, and a note without attachments gets "[]".
            std::vector<std::string> attachments;
            for (const CMemoAttachment* a : note->attachments)
                if (a) attachments.push_back(NoteAttachmentObject(*a).Json());
            PrintJsonLine(out, JsonObject()
                                   .Int("index", i)
                                   .Text("title", note->title)
                                   .Text("body", note->bodyText)
                                   .Text("author", note->author)
                                   .Int("created", note->creationDate)
                                   .Date("created_utc", note->creationDate, note->creationDate != 0)
                                   .Int("modified", note->modificationDate)
                                   .Date("modified_utc", note->modificationDate, note->modificationDate != 0)
                                   .Int("primary_key", note->primaryKey)
                                   .Bool("marked_for_deletion", note->markedForDeletion != 0)
                                   .Bool("deleted", Restored(*note))
                                   .Raw("attachments", JsonArray(attachments)));
            continue;
        }
        // A note without date or title gives "unknown  -", so both columns stay filled. OneLine
        // keeps a title with line breaks from splitting the record.
        std::string line = (note->modificationDate != 0 ? IsoUtc(note->modificationDate) : std::string("unknown")) +
                           "  " + (note->title.empty() ? std::string("-") : OneLine(note->title));
        // Restored wins when a note is also marked for deletion; the JSON form gives both flags
        // separately.
        if (Restored(*note)) line += " (restored)";
        else if (note->markedForDeletion) line += " (marked for deletion)";
        PrintRecordLine(out, i, line);
    }
    // Gives "1 note (0 restored)" or "3 notes (1 restored)".
    if (!json) std::fprintf(out, "%d note%s (%d restored)\n", count, count == 1 ? "" : "s", restored);
    manager->Release();
    return kExitDone;
}

namespace {

int RunNotes(Invocation& call) {
    OpenedBackup opened;
    if (!OpenToRead(call.operands[0], opened, call.err)) return kExitBad;
    return PrintNotes(opened.device, *opened.host, call.Flag("--json"), call.out, call.err);
}

}  // namespace

// A const object at namespace scope is private to its source file unless declared extern, and the
// command has to be reachable by name from elsewhere.
extern const Command kNotesCommand = {
    "notes",
    "list the notes of notes.sqlite and NoteStore.sqlite, those restored from free space included",
    "BACKUP_DIR [--json]",
    {{"--json", "JSON Lines: one object per note (\"index\", \"title\", \"body\" as decoded, or notes.sqlite's HTML, "
                "\"author\", \"created\" and \"modified\" as stored with their \"_utc\" forms, \"primary_key\", "
                "\"marked_for_deletion\", \"deleted\" for a note restored from free space, \"attachments\": "
                "[{\"identifier\", \"kind\", \"file_path\", \"preview_path\", \"file_name\", \"file_size\"}])"}},
    {{kExitDone, "listed"},
     {kExitNothing, "the backup holds no notes database"},
     {kExitBad, "bad arguments, not a backup folder, a notes database that cannot be read, an encrypted backup not "
                "decrypted yet"}},
    "notes ~/Backups/00008030-001A2B3C4D5E6F70",
    "none; the backup is only read",
    &RunNotes,
};
