// `ravelbox bookmarks`: Safari's bookmarks and folders, each with the title of its folder, those
// restored from free space included.
#include "RecordListing.h"

namespace {

// Lists Safari's bookmarks by describing them to the shared record listing. kListing ties together
// the backup file to look for, the manager calls that load and fetch records, and the two
// formatters Line and Json. RunBookmarks hands that table to RunRecordListing, and
// kBookmarksCommand makes it available as a command.
const ListingSource kBookmarks = {"Safari bookmarks", "the Safari bookmarks", {{"d1f062e2da26192a6625d968274bfda8d07821e4", "Bookmarks.db"}}};

// The folder's title comes first, then the bookmark's own title and address. Folders are records
// of the same type, so a mark at the end tells them apart.
std::string Line(const CBookMark& bookmark) {
    return Shown(bookmark.folderTitle) + "  " + Shown(bookmark.title) + "  " + Shown(bookmark.url) +
           (bookmark.folderFlag ? " [folder]" : "");
}

// The stored flags are compared with 0, so any other value prints as true.
JsonObject Json(int index, const CBookMark& bookmark) {
    return JsonObject()
        .Int("index", index)
        .Text("title", bookmark.title)
        .Text("url", bookmark.url)
        .Text("folder", bookmark.folderTitle)
        .Bool("is_folder", bookmark.folderFlag != 0)
        .Bool("deleted", bookmark.deleted != 0);
}

const RecordListing<IBookMarkManager, CBookMark> kListing = {
    kBookmarks, &IDevice::GetBookMarkManager, &IBookMarkManager::LoadBookMark, &IBookMarkManager::GetBookMarkByIndex,
    "bookmark", "bookmarks", &Line, &Json};

int RunBookmarks(Invocation& call) { return RunRecordListing(kListing, call); }

}  // namespace

// A const object at namespace scope is private to its source file by default; extern makes this
// one visible to the others.
extern const Command kBookmarksCommand = {
    "bookmarks",
    "list Safari's bookmarks with their folders, those restored from free space included",
    "BACKUP_DIR [--json]",
    {{"--json", "JSON Lines: one object per bookmark (\"index\", \"title\", \"url\", \"folder\" the title of the "
                "folder holding it, \"is_folder\", \"deleted\")"}},
    {{kExitDone, "listed"},
     {kExitNothing, "the backup holds no Safari bookmarks"},
     {kExitBad, "bad arguments, not a backup folder, bookmarks that cannot be read, an encrypted backup not "
                "decrypted yet"}},
    "bookmarks ~/Backups/00008030-001A2B3C4D5E6F70",
    "none; the backup is only read",
    &RunBookmarks,
};
