// Safari's databases as the phone keeps them: Bookmarks.db (HomeDomain, Library/Safari/Bookmarks.db)
// with nested folders, and History.db (AppDomain-com.apple.mobilesafari, Library/Safari/History.db)
// with its pages and their visits; both in the device's column order, WAL mode, rows deleted afterwards
// with secure_delete off, and rows committed only in the log the backup indexes as a file of its own.
#pragma once

#include <string>
#include <vector>

#include "backupgen/AppDb.h"

namespace backupgen {

inline const char* const kBookmarksDomain = "HomeDomain";
inline const char* const kBookmarksPath = "Library/Safari/Bookmarks.db";
inline const char* const kHistoryDomain = "AppDomain-com.apple.mobilesafari";
inline const char* const kHistoryPath = "Library/Safari/History.db";

struct BookmarkRow {
    int id = 0;
    int parent = 0;
    int type = 0;  // 0 a bookmark, 1 a folder, 2 a proxy (the reading list)
    std::string title;
    std::string url;
    bool deleted = false;
    bool inLog = false;
};

// The bookmarks in order: the root, the bar with a nested folder, bookmarks in both, the reading list
// (type 2), a bookmark whose parent is no folder, and a deleted bookmark (its title a marker).
std::vector<BookmarkRow> SampleBookmarks();
AppDatabase BookmarksDatabase(const std::vector<BookmarkRow>& rows);
bool BookmarksFiles(const std::vector<BookmarkRow>& rows, std::vector<BackupFile>& files, std::string* error = nullptr);

struct HistoryItemRow {
    int id = 0;
    std::string url;
    int visitCount = 0;
    bool deleted = false;  // with every visit of it
    bool inLog = false;
};

struct HistoryVisitRow {
    int id = 0;
    int item = 0;
    std::string time;  // visit_time, seconds since 2001 as an SQL number
    std::string title;
    int redirectSource = 0;  // 0: NULL
    int redirectDestination = 0;
    bool deleted = false;
    bool inLog = false;
};

struct HistoryPlan {
    std::vector<HistoryItemRow> items;
    std::vector<HistoryVisitRow> visits;
};

// Two pages visited three times (one visit a redirect), and a deleted visit (its title a marker).
HistoryPlan SampleHistory();
AppDatabase HistoryDatabase(const HistoryPlan& plan);
bool HistoryFiles(const HistoryPlan& plan, std::vector<BackupFile>& files, std::string* error = nullptr);

}  // namespace backupgen
