// Safari's bookmarks and history databases of a backup (see Safari.h).
#include "backupgen/Safari.h"

#include "backupgen/SqlText.h"

namespace backupgen {

namespace {

// Turns lists of bookmark and history rows into SQL for two databases, then into backup files.
// SampleBookmarks and SampleHistory supply ready data; BookmarksDatabase and HistoryDatabase add
// the schema and write an INSERT for each row, and Place decides whether it joins the row list or
// the log's SQL. The Files functions pass the finished description to AppDatabaseFiles. Ids are
// written explicitly, so parents, items and redirects can refer to each other by the numbers in
// the lists.
const char* const kBookmarksTable =
    "CREATE TABLE bookmarks (id INTEGER PRIMARY KEY AUTOINCREMENT, special_id INTEGER DEFAULT 0, parent INTEGER, "
    "type INTEGER, title TEXT, url TEXT COLLATE NOCASE, num_children INTEGER DEFAULT 0, editable INTEGER DEFAULT 1, "
    "deletable INTEGER DEFAULT 1, hidden INTEGER DEFAULT 0, hidden_ancestor_count INTEGER DEFAULT 0, "
    "order_index INTEGER NOT NULL, external_uuid TEXT, read INTEGER DEFAULT NULL, last_modified REAL DEFAULT NULL, "
    "server_id TEXT DEFAULT NULL, sync_key TEXT DEFAULT NULL, sync_data BLOB DEFAULT NULL, added INTEGER DEFAULT 1, "
    "deleted INTEGER DEFAULT 0, extra_attributes BLOB DEFAULT NULL, local_attributes BLOB DEFAULT NULL, "
    "fetched_icon BOOL DEFAULT 0, icon BLOB DEFAULT NULL, dav_generation INTEGER DEFAULT 0, "
    "locally_added BOOL DEFAULT 0, archive_status INTEGER DEFAULT 0, syncable BOOL DEFAULT 1, "
    "web_filter_status INTEGER DEFAULT 0, modified_attributes UNSIGNED BIG INT DEFAULT 0)";

// Columns that are NOT NULL without a default must be named by the INSERT in HistoryDatabase. The
// url is UNIQUE, so two items of a plan can't share one.
const char* const kHistoryItemsTable =
    "CREATE TABLE history_items (id INTEGER PRIMARY KEY AUTOINCREMENT, url TEXT NOT NULL UNIQUE, "
    "domain_expansion TEXT NULL, visit_count INTEGER NOT NULL, daily_visit_counts BLOB NOT NULL, "
    "weekly_visit_counts BLOB NULL, autocomplete_triggers BLOB NULL, "
    "should_recompute_derived_visit_counts INTEGER NOT NULL, visit_count_score INTEGER NOT NULL, "
    "status_code INTEGER NOT NULL DEFAULT 0)";
// The redirect columns are UNIQUE, but SQLite lets any number of rows hold NULL there. The
// cascades act only on a connection that has foreign keys switched on.
const char* const kHistoryVisitsTable =
    "CREATE TABLE history_visits (id INTEGER PRIMARY KEY AUTOINCREMENT, history_item INTEGER NOT NULL "
    "REFERENCES history_items(id) ON DELETE CASCADE, visit_time REAL NOT NULL, title TEXT NULL, "
    "load_successful BOOLEAN NOT NULL DEFAULT 1, http_non_get BOOLEAN NOT NULL DEFAULT 0, "
    "synthesized BOOLEAN NOT NULL DEFAULT 0, redirect_source INTEGER NULL UNIQUE REFERENCES history_visits(id) "
    "ON DELETE CASCADE, redirect_destination INTEGER NULL UNIQUE REFERENCES history_visits(id) ON DELETE CASCADE, "
    "origin INTEGER NOT NULL DEFAULT 0, generation INTEGER NOT NULL DEFAULT 0, attributes INTEGER NOT NULL "
    "DEFAULT 0, score INTEGER NOT NULL DEFAULT 0)";

// 0 means no redirect and must become NULL: a literal 0 in two visits would break the UNIQUE rule
// of the redirect columns.
std::string Key(int id) { return id ? std::to_string(id) : "NULL"; }

// Rows go to the file or the log, their deletions after them.
void Place(AppDatabase& db, bool inLog, const std::string& insert, bool deleted, const std::string& remove) {
    if (inLog) {
        // The log is one SQL string, so each statement needs its semicolon, and a deleted row is
        // removed before the next row's INSERT runs. Outside the log the deletions collect in a
        // list of their own, apart from the inserts.
        db.walSql += insert + ";" + (deleted ? remove + ";" : "");
        return;
    }
    db.rows.push_back(insert);
    if (deleted) db.deleteAfter.push_back(remove);
}

}  // namespace

// A small tree linked by parent ids: Docs (4) lies in Work (2), which lies in BookmarksBar (1),
// under row 0. Row 0 is its own parent, so a walk upwards has to stop there. Orphan names parent
// 99, which no row has, and row 7 is inserted and then deleted.
std::vector<BookmarkRow> SampleBookmarks() {
    return {
        {0, 0, 1, "", "", false, false},
        {1, 0, 1, "BookmarksBar", "", false, false},
        {2, 1, 1, "Work", "", false, false},
        {3, 1, 0, "Search", "https://duckduckgo.com/", false, false},
        {4, 2, 0, "Docs", "https://docs.example.org/start", false, false},
        {5, 0, 2, "com.apple.ReadingList", "", false, false},
        {6, 99, 0, "Orphan", "https://orphan.example.net/", false, false},
        {7, 2, 0, "DELETED-BOOKMARK-91ad", "https://deleted.example.com/page", true, false},
    };
}

AppDatabase BookmarksDatabase(const std::vector<BookmarkRow>& rows) {
    AppDatabase db;
    db.domain = kBookmarksDomain;
    db.relativePath = kBookmarksPath;
    db.schema = {kBookmarksTable, "CREATE INDEX parent_index ON bookmarks (parent, order_index)"};
    // One counter serves the whole list rather than each folder, and deleted rows use up a number
    // too. Siblings still sort in list order: under parent 1, Work gets 2 and Search gets 3.
    int order = 0;
    for (const BookmarkRow& row : rows) {
        const std::string insert =
            "INSERT INTO bookmarks (id, special_id, parent, type, title, url, num_children, order_index, "
            "external_uuid, last_modified) VALUES (" +
            std::to_string(row.id) + ", 0, " + std::to_string(row.parent) + ", " + std::to_string(row.type) + ", " +
            SqlText(row.title) + ", " + (row.url.empty() ? "NULL" : SqlText(row.url)) + ", 0, " + std::to_string(order++) +
            ", " + SqlText("uuid-bookmark-" + std::to_string(row.id)) + ", 512733600.5)";
        Place(db, row.inLog, insert, row.deleted, "DELETE FROM bookmarks WHERE id = " + std::to_string(row.id));
    }
    return db;
}

// Success and the error text are those of AppDatabaseFiles; building the description reports no
// failure of its own.
bool BookmarksFiles(const std::vector<BookmarkRow>& rows, std::vector<BackupFile>& files, std::string* error) {
    return AppDatabaseFiles(BookmarksDatabase(rows), files, error);
}

HistoryPlan SampleHistory() {
    HistoryPlan plan;
    // The visit counts are given by hand and must be kept in step with the visits below: item 1
    // has 2, for visits 1 and 3. Item 3 stays although its only visit is deleted, so its address
    // remains in a live row.
    plan.items = {{1, "https://news.example.com/", 2, false, false}, {2, "https://shop.example.org/cart", 1, false, false},
                  {3, "https://gone.example.net/", 1, false, false}};
    // Visits 2 and 3 record the same redirect from both ends: 2 names 3 as its destination and 3
    // names 2 as its source. Times are text that goes into the SQL as it stands.
    plan.visits = {
        {1, 1, "512733600.5", "Morning news", 0, 0, false, false},
        {2, 2, "512740800.25", "Cart", 0, 3, false, false},
        {3, 1, "512744400", "Evening news", 2, 0, false, false},  // redirected from visit 2
        {4, 3, "512700000.75", "DELETED-VISIT-5b2e", 0, 0, true, false},
    };
    return plan;
}

AppDatabase HistoryDatabase(const HistoryPlan& plan) {
    AppDatabase db;
    db.domain = kHistoryDomain;
    db.relativePath = kHistoryPath;
    // The tombstone table is created but gets no rows here.
    db.schema = {kHistoryItemsTable, kHistoryVisitsTable,
                 "CREATE INDEX history_visits__last_visit ON history_visits (history_item, visit_time DESC)",
                 "CREATE TABLE history_tombstones (id INTEGER PRIMARY KEY AUTOINCREMENT, start_time REAL NOT NULL, "
                 "end_time REAL NOT NULL, url TEXT, generation INTEGER NOT NULL DEFAULT 0)"};
    // The score is derived as 100 per visit, so item 1 with 2 visits gets 200. The one-byte blob
    // is there because daily_visit_counts may not be NULL.
    for (const HistoryItemRow& item : plan.items)
        Place(db, item.inLog,
              "INSERT INTO history_items (id, url, domain_expansion, visit_count, daily_visit_counts, "
              "should_recompute_derived_visit_counts, visit_count_score) VALUES (" +
                  std::to_string(item.id) + ", " + SqlText(item.url) + ", NULL, " + std::to_string(item.visitCount) +
                  ", x'00', 0, " + std::to_string(item.visitCount * 100) + ")",
              item.deleted, "DELETE FROM history_items WHERE id = " + std::to_string(item.id));
    // The time is pasted unquoted, so it must be a valid SQL number; the REAL column turns a whole
    // one such as 512744400 into floating point. Deleting a visit leaves its item's count as
    // inserted.
    for (const HistoryVisitRow& visit : plan.visits)
        Place(db, visit.inLog,
              "INSERT INTO history_visits (id, history_item, visit_time, title, redirect_source, "
              "redirect_destination) VALUES (" +
                  std::to_string(visit.id) + ", " + std::to_string(visit.item) + ", " + visit.time + ", " +
                  SqlText(visit.title) + ", " + Key(visit.redirectSource) + ", " + Key(visit.redirectDestination) + ")",
              visit.deleted, "DELETE FROM history_visits WHERE id = " + std::to_string(visit.id));
    return db;
}

bool HistoryFiles(const HistoryPlan& plan, std::vector<BackupFile>& files, std::string* error) {
    return AppDatabaseFiles(HistoryDatabase(plan), files, error);
}

}  // namespace backupgen
