// The merge connection and the table steps every merge kind is made of. A merge works on the working
// copy of the destination (schema "main") with the source attached read-only as "src"; the id maps
// live in temporary tables "map_<table>" (old id, new id, added), so that relation columns of copied
// rows are rewritten in SQL.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <vector>

namespace confluxa {

// Wide paths as the caller passes them ("\" or "/" between folders) in the native UTF-8 form.
std::string NativePath(const std::wstring& path);

// An identifier in double quotes, inner quotes doubled.
std::string Quote(const std::string& identifier);

// A relation column of copied rows and the map it goes through.
struct Rewrite {
    std::string column;
    std::string mapOf;        // the table whose map names the new id; empty: the column becomes NULL
    bool zeroWhenUnmapped = false;  // 0 instead of NULL for an id the map lacks (sms.db's "no handle")
};

class MergeSession {
public:
    MergeSession() = default;
    ~MergeSession() { Close(); }
    MergeSession(const MergeSession&) = delete;
    MergeSession& operator=(const MergeSession&) = delete;

    // Opens the working copy, registers the no-op functions and attaches the source read-only; the
    // source must pass quick_check.
    bool Open(const std::string& workingPath, const std::string& sourcePath, const std::vector<const char*>& noOps);
    // Closes the connection (its log checkpointed into the working copy).
    bool Close();

    bool Exec(const std::string& sql);
    // quick_check of "main" or "src" answers ok.
    bool Whole(const char* schema);
    // The first column of the first row as an integer; `fallback` when there is none or NULL.
    bool QueryInt(const std::string& sql, int64_t& value, int64_t fallback = 0);
    bool HasTable(const char* schema, const std::string& table);
    // The columns of a table in its declared order.
    std::vector<std::string> Columns(const char* schema, const std::string& table);

    // The map of a table: source rows matched by key to a destination row (added 0), and the rows
    // `missing` selects (a condition on source row "s", empty for all unmatched) as added rows that
    // get ids above `base`, in source id order.
    bool MapRows(const std::string& table, const std::string& idColumn, const std::vector<std::string>& keys,
                 int64_t base, const std::string& missing = std::string());
    // Copies the added rows of a table's map with their new ids, the columns both sides have, the
    // rewrites applied and `fixed` columns given by SQL expressions.
    bool CopyAddedRows(const std::string& table, const std::string& idColumn, const std::vector<Rewrite>& rewrites,
                       const std::vector<std::pair<std::string, std::string>>& fixed = {});

    sqlite3* db() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// The working copy beside a destination and what happens to it.
bool MakeWorkingCopy(const std::string& destination, const std::string& working);
bool PutWorkingCopy(const std::string& working, const std::string& destination);
void RemoveWorkingCopy(const std::string& working);

}  // namespace confluxa
