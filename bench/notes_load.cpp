// notes_load [NOTES...] [--deleted]: times CMemoManager::LoadMemo over a generated iOS 10 NoteStore.sqlite
// (the iOS 17 tables; each note a body of about 2 KiB compressed, no attachments) next to a bare SQLite
// read of the same rows with each ZDATA inflated by zlib, for 10,000, 20,000 and 40,000 notes by
// default (a step worse than linear shows as a doubling above 2). --deleted deletes one note in five
// (its object and body rows) first, so Deepsift has free space to carve.
#include <sqlite3.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "BenchTiming.h"
#include "Common/GeneralFunction.h"
#include "backupgen/Notes.h"
#include "device/TestHost.h"
#include "pim/MemoManager.h"
#include "ravelbox/Ravelbox.h"

namespace {

using bench::Clock;
using bench::Seconds;

const char* const kNotesSql =
    "SELECT note.Z_PK,note.ZNOTE,note.ZMEDIA,note.Z_ENT,note.Z_OPT,ZNOTEDATA,ZDATA,ZMODIFICATIONDATE,ZFILESIZE,"
    "ZFILENAME,ZCREATIONDATE,ZMODIFICATIONDATE1,ZIDENTIFIER,ZTITLE1,ZMARKEDFORDELETION,ZCREATIONDATE1,"
    "ZLASTVIEWEDMODIFICATIONDATE FROM ZICCLOUDSYNCINGOBJECT as note,ZICNOTEDATA as noteData where "
    "note.ZNOTEDATA=noteData.Z_PK and ZCLOUDSTATE IS NOT NULL and note.Z_ENT in(4,8,5,9) order by "
    "ZMODIFICATIONDATE1 desc";

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// The store with `notes` notes, written straight through SQLite (an SQL text per row would not fit).
std::string StoreBytes(int notes, bool deleted) {
    std::string empty;
    std::string error;
    if (!backupgen::AppDatabaseBytes(backupgen::StoreDatabase(backupgen::NoteStoreIos10(backupgen::NoteEntityNumbers::Usual)),
                                     empty, &error)) {
        std::fprintf(stderr, "notes_load: %s\n", error.c_str());
        std::exit(1);
    }
    const std::string path = std::filesystem::temp_directory_path() / ("notes-bench-" + std::to_string(getpid()) + ".db");
    backupgen::WriteFileBytes(path, empty);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    Exec(db, "PRAGMA journal_mode=DELETE; PRAGMA secure_delete=OFF; BEGIN");
    sqlite3_stmt* object = nullptr;
    sqlite3_stmt* data = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO ZICCLOUDSYNCINGOBJECT (Z_PK, Z_ENT, Z_OPT, ZCLOUDSTATE, ZMARKEDFORDELETION, ZNOTEDATA, "
                       "ZCREATIONDATE1, ZMODIFICATIONDATE1, ZIDENTIFIER, ZTITLE1) VALUES (?, 9, 1, 1, 0, ?, ?, ?, ?, ?)",
                       -1, &object, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO ZICNOTEDATA (Z_PK, Z_ENT, Z_OPT, ZNOTE, ZDATA) VALUES (?, 12, 1, ?, ?)", -1, &data,
                       nullptr);
    std::mt19937 random(7);
    for (int n = 1; n <= notes; ++n) {
        std::string text = "Note " + std::to_string(n) + "\n";
        while (text.size() < 3300) text += static_cast<char>('a' + random() % 26 + (random() % 6 == 0 ? ' ' - 'a' : 0));
        const std::string body = backupgen::NoteBody(text);
        const std::string identifier = "B0000000-0000-4000-8000-" + std::to_string(100000000000LL + n);
        sqlite3_bind_int(object, 1, n);
        sqlite3_bind_int(object, 2, 1000000 + n);
        sqlite3_bind_double(object, 3, 560000000.0 + n);
        sqlite3_bind_double(object, 4, 560000000.0 + 2 * n);
        sqlite3_bind_text(object, 5, identifier.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(object, 6, text.substr(0, text.find('\n')).c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(object);
        sqlite3_reset(object);
        sqlite3_bind_int(data, 1, 1000000 + n);
        sqlite3_bind_int(data, 2, n);
        sqlite3_bind_blob(data, 3, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
        sqlite3_step(data);
        sqlite3_reset(data);
    }
    sqlite3_finalize(object);
    sqlite3_finalize(data);
    Exec(db, "COMMIT");
    if (deleted) {
        Exec(db, "DELETE FROM ZICNOTEDATA WHERE ZNOTE % 5 = 0; DELETE FROM ZICCLOUDSYNCINGOBJECT WHERE Z_PK % 5 = 0");
    }
    Exec(db, "PRAGMA journal_mode=WAL");
    sqlite3_close(db);
    std::string bytes;
    backupgen::ReadFileBytes(path, bytes);
    std::filesystem::remove(path);
    return bytes;
}

// The same note rows through SQLite, each body inflated by zlib.
double BareRead(const std::string& path, long* notes) {
    auto start = Clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(("file:" + path + "?immutable=1").c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kNotesSql, -1, &stmt, nullptr);
    std::vector<unsigned char> out(1 << 16);
    long count = 0, bytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        z_stream z;
        std::memset(&z, 0, sizeof z);
        inflateInit2(&z, 16 + MAX_WBITS);
        z.next_in = static_cast<Bytef*>(const_cast<void*>(sqlite3_column_blob(stmt, 6)));
        z.avail_in = static_cast<uInt>(sqlite3_column_bytes(stmt, 6));
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        inflate(&z, Z_FINISH);
        bytes += static_cast<long>(z.total_out) + sqlite3_column_bytes(stmt, 13) + sqlite3_column_int64(stmt, 11) % 2;
        inflateEnd(&z);
        ++count;
    }
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    *notes = count + (bytes == 0 ? 1 : 0);
    return Seconds(start);
}

double ManagerLoad(const std::string& root, int* notes) {
    testsupport::TestHost host;
    host.backupPath = Utf8ToWide(root);
    host.productVersion = "10.3.1";
    IDevice* device = CRavelboxFactory::GetInstance(&host, false);
    IMemoManager* manager = nullptr;
    device->GetMemoManager(&manager, nullptr);
    auto start = Clock::now();
    manager->LoadMemo();
    const double seconds = Seconds(start);
    *notes = manager->GetMemosNum();
    manager->Release();
    device->Release(&host);
    return seconds;
}

struct Figures {
    double load = 1e9, bare = 1e9;
};

Figures Measure(const std::string& folder, int notes, bool deleted) {
    const std::string root = folder + "/backup-" + std::to_string(notes);
    backupgen::BackupFile file;
    file.domain = "AppDomainGroup-group.com.apple.notes";
    file.relativePath = "NoteStore.sqlite";
    file.content = StoreBytes(notes, deleted);
    if (!backupgen::WriteBackupForVersion(root, "10.3.1", {file})) {
        std::fprintf(stderr, "notes_load: cannot write the backup\n");
        std::exit(1);
    }
    const std::string db = root + "/" + kNoteStoreFileId.substr(0, 2) + "/" + kNoteStoreFileId;
    Figures f;
    int loaded = 0;
    long rows = 0;
    for (int run = 0; run < 3; ++run) {
        f.bare = std::min(f.bare, BareRead(db, &rows));
        f.load = std::min(f.load, ManagerLoad(root, &loaded));
    }
    std::printf("%6d notes%s (%.1f MiB): LoadMemo %.3f s (%d notes), bare read and inflate %.3f s (%ld rows), x%.2f\n",
                notes, deleted ? ", one in five deleted" : "", file.content.size() / 1048576.0, f.load, loaded, f.bare,
                rows, f.load / f.bare);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes;
    bool deleted = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--deleted") == 0) deleted = true;
        else sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) sizes = {10000, 20000, 40000};
    backupgen::ScratchFolder folder("notes-bench");
    std::vector<Figures> figures;
    for (int size : sizes) figures.push_back(Measure(folder.path(), size, deleted));
    for (size_t i = 1; i < figures.size(); ++i)
        std::printf("%d -> %d notes: LoadMemo x%.2f, bare x%.2f\n", sizes[i - 1], sizes[i],
                    figures[i].load / figures[i - 1].load, figures[i].bare / figures[i - 1].bare);
    return 0;
}
