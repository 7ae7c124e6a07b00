// `ravelbox locations`: where the photos and videos of the photo library were taken, oldest first.
#include <cmath>
#include <cstdio>

#include "BackupIndex.h"
#include "RecordListing.h"
#include "ravelbox/MbdbIndex.h"

namespace {

// Lists the places held in a backup's photo library, as text lines or JSON Lines. The backup's
// index is asked first whether it lists the library; only then is the location manager made and
// loaded. A backup that lists none skips the manager, counts zero points and still succeeds, while
// a listed library that fails to load is reported as unreadable. The manager is released on each
// path that obtained one, before the opened backup goes out of scope.
const char* const kPhotosDomain = "CameraRollDomain";
const char* const kPhotosPath = "Media/PhotoData/Photos.sqlite";
const ListingSource kPhotoLibrary = {"photo library", "the photo library", {{"12b144c0bd44f2b3dffd9186d3f9c05b917cee25", "Photos.sqlite"}}};

// Whether the backup's index lists the photo library at all (a backup without photos has none to read).
bool ListsPhotoLibrary(const FolderHost& host) {
    // The folder the library reads from comes before the backup's own. The first one with an index
    // decides alone, even when its answer is no; without any index the library counts as not
    // listed.
    for (const std::string& folder : {host.ReadFolder(), host.folder}) {
        const std::string path = IndexPathOf(folder);
        if (path.empty()) continue;
        MbdbIndex index;
        index.manifestPath = path;
        return index.FindRecordExact(kPhotosDomain, kPhotosPath) != nullptr;
    }
    return false;
}

// A coordinate as text and as a JSON number (null when it is none).
std::string Degrees(double value) {
    // Six decimals are fixed, so 48.8584 shows as "48.858400"; snprintf cuts a value too long for
    // the buffer.
    char text[40];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}
std::string JsonDegrees(double value) {
    // JSON has no form for NaN or infinity, and printing either would make the whole line invalid.
    if (!std::isfinite(value)) return "null";
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", value);
    return text;
}

int PrintLocations(IDevice* device, const FolderHost& host, bool json, FILE* out, FILE* err) {
    ILocationHistoryMgr* manager = nullptr;
    const bool listed = ListsPhotoLibrary(host);
    if (listed) device->GetLocationHistoryMgr(&manager, nullptr);
    if (listed && !manager) {
        std::fprintf(err, "ravelbox: no location manager\n");
        return kExitBad;
    }
    // -1: the library is listed but missing, empty or not a database.
    if (manager && manager->LoadLocationHistory(0) < 0) {
        // The reason outlives the manager, since the host's own log appender keeps it.
        manager->Release();
        return ReportUnreadable(kPhotoLibrary, host, err);
    }
    const int count = manager ? manager->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        const CLocationPoint* point = manager->GetLocationByIndex(i);
        // A skipped entry leaves a gap in the printed indexes, so the others keep the manager's
        // numbering.
        if (!point) continue;
        if (json) {
            // The stored date is printed as it is, beside its converted form, which is null for a
            // date of 0.
            PrintJsonLine(out, JsonObject()
                                   .Int("index", i)
                                   .Int("date", point->date)
                                   .Date("date_utc", point->date, point->date != 0)
                                   .Raw("latitude", JsonDegrees(point->latitude))
                                   .Raw("longitude", JsonDegrees(point->longitude))
                                   .Bool("deleted", false));
            continue;
        }
        PrintRecordLine(out, i, ShownDate(point->date) + "  " + Degrees(point->latitude) + "  " + Degrees(point->longitude));
    }
    // JSON output gets no total, so that each line stays an object.
    if (!json) std::fprintf(out, "%d point%s\n", count, count == 1 ? "" : "s");
    if (manager) manager->Release();
    return kExitDone;
}

int RunLocations(Invocation& call) {
    OpenedBackup opened;
    if (!OpenToRead(call.operands[0], opened, call.err)) return kExitBad;
    return PrintLocations(opened.device, *opened.host, call.Flag("--json"), call.out, call.err);
}

}  // namespace

extern const Command kLocationsCommand = {
    "locations",
    "list where the photos and videos of the photo library were taken, oldest first",
    "BACKUP_DIR [--json]",
    {{"--json", "JSON Lines: one object per place (\"index\", \"date\" the asset's creation as stored in seconds "
                "since 2001 with \"date_utc\", \"latitude\", \"longitude\", \"deleted\" always false)"}},
    {{kExitDone, "listed (\"0 points\" for a backup without a photo library, or one of a layout without located "
                 "assets)"},
     {kExitBad, "bad arguments, not a backup folder, a photo library that cannot be read, an encrypted backup not "
                "decrypted yet"}},
    "locations ~/Backups/00008030-001A2B3C4D5E6F70",
    "none; the backup is only read",
    &RunLocations,
};
