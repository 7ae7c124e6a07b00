// deepsift-dump DB TABLE...: prints the recovered rows of each table, one JSON object per line.
#include <cstdio>
#include <string>

#include "DbFile.h"
#include "Record.h"

// Registers every table name with AddTable, runs Parse once for all of them, then prints each
// table's rows in argument order. The rows are read through a pointer obtained from db, so Release
// comes last. The exit status is 2 for too few arguments and 1 when the database does not open or
// a table is missing.
int main(int argc, char** argv) {
    if (argc < 3 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(stderr, "usage: deepsift-dump DB TABLE...\n"
                             "Prints the rows of each TABLE that are no longer live in DB, one JSON object per line.\n");
        return argc < 3 ? 2 : 0;
    }
    deepsift::CDbFile* db = deepsift::CDbFile::OpenPath(argv[1]);
    if (!db) {
        std::fprintf(stderr, "deepsift-dump: %s: missing or not a SQLite database\n", argv[1]);
        return 1;
    }
    for (int i = 2; i < argc; ++i) db->AddTable(argv[i]);
    db->Parse(0, 1);
    int status = 0;
    for (int i = 2; i < argc; ++i) {
        if (!db->HasTable(argv[i])) {
            std::fprintf(stderr, "deepsift-dump: %s: no such table\n", argv[i]);
            // The remaining tables are still printed; only the exit status remembers the missing
            // one.
            status = 1;
            continue;
        }
        const std::vector<deepsift::Recovered>* rows = db->TypedRecords(argv[i]);
        if (!rows) continue;
        for (const deepsift::Recovered& r : *rows)
            std::printf("%s\n", deepsift::RowJson(argv[i], r.rowid, r.cells).c_str());
    }
    db->Release();
    return status;
}
