// WeChat's databases: per table, the rows the destination lacks by the table's unique key are added
// with new rowids, and a table the destination lacks is made from the source's columns. Kind 4
// merges one account's MM.sqlite and WCDB_Contact.sqlite ("MM^#^#contact" on both sides), kind 5 its
// session database.
#include <strings.h>

#include "DatabaseMerge.h"

namespace confluxa {

namespace {

// Four characters, the number the `+ 4` in MergeAllData skips: "a^#^#b" is found at 1, so the
// parts are substr(0, 1) = "a" and substr(5) = "b". A separator of another length needs that
// number changed too.
const wchar_t* const kPairSeparator = L"^#^#";

struct Column {
    std::string name;
    std::string type;
    // Set only for a sole primary key column declared INTEGER, which SQLite stores as the rowid
    // itself. Such a column is left out of the copied ones, so SQLite numbers the added rows.
    bool rowidAlias = false;
};

// A declared type as a plain type name (letters, digits, blanks, parentheses, commas), else none.
std::string PlainType(const std::string& type) {
    // The type goes into CREATE TABLE unquoted, hence the filter: "DECIMAL(10,2)" passes, while a
    // type with a quote or bracket becomes "" and the column is made without a type. The cast
    // matters because isalnum is undefined for negative chars.
    for (char c : type)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == ' ' || c == '(' || c == ')' || c == ',')) return "";
    return type;
}

// Takes tables, columns and keys from the two schemas at run time. Unlike SmsMerge it builds no id
// maps: copied columns keep their source values.
class TableMerge : public DatabaseMerge {
protected:
    bool MergeTables(MergeSession& s) override {
        std::vector<std::string> tables;
        {
            // The names are collected and the statement finalized before any table is merged,
            // since MergeTable may create tables.
            sqlite3_stmt* q = nullptr;
            // An underscore is a LIKE wildcard, so it is escaped; this leaves out SQLite's
            // internal tables, whose names CREATE TABLE refuses.
            if (sqlite3_prepare_v2(s.db(),
                                   "SELECT name FROM src.sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' "
                                   "ESCAPE '\\' ORDER BY name",
                                   -1, &q, nullptr) != SQLITE_OK)
                return false;
            while (sqlite3_step(q) == SQLITE_ROW) {
                const unsigned char* name = sqlite3_column_text(q, 0);
                if (name) tables.emplace_back(reinterpret_cast<const char*>(name));
            }
            sqlite3_finalize(q);
        }
        for (const std::string& table : tables)
            if (!MergeTable(s, table)) return false;
        return true;
    }

private:
    // An empty result means the schema has no such table (or the query could not be prepared);
    // MergeTable relies on this to decide whether to create it.
    static std::vector<Column> Describe(MergeSession& s, const char* schema, const std::string& table) {
        std::vector<Column> columns;
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(s.db(), "SELECT name, type, pk FROM pragma_table_info(?1, ?2)", -1, &q, nullptr) != SQLITE_OK)
            return columns;
        sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(q, 2, schema, -1, SQLITE_TRANSIENT);
        int pkCount = 0;
        while (sqlite3_step(q) == SQLITE_ROW) {
            Column c;
            c.name = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            const unsigned char* type = sqlite3_column_text(q, 1);
            c.type = type ? reinterpret_cast<const char*>(type) : "";
            // pk is the column's 1-based place in the primary key, 0 outside it. The type must be
            // exactly INTEGER in any case: an INT primary key is not a rowid alias.
            if (sqlite3_column_int(q, 2) > 0) {
                ++pkCount;
                c.rowidAlias = strcasecmp(c.type.c_str(), "INTEGER") == 0;
            }
            columns.push_back(c);
        }
        sqlite3_finalize(q);
        // In a key of several columns none is the rowid, though the loop may have flagged its
        // INTEGER members.
        if (pkCount != 1)
            for (Column& c : columns) c.rowidAlias = false;
        return columns;
    }

    // The columns of the table's first unique key that is not its rowid (primary key or UNIQUE).
    static std::vector<std::string> UniqueKey(MergeSession& s, const std::string& table) {
        std::vector<std::string> key;
        sqlite3_stmt* q = nullptr;
        // SQLite lists newer indexes first, so descending seq starts at the oldest. An INTEGER
        // PRIMARY KEY has no index and so does not appear.
        if (sqlite3_prepare_v2(s.db(),
                               "SELECT l.name, i.name FROM pragma_index_list(?1, 'main') l, "
                               "pragma_index_info(l.name, 'main') i WHERE l.\"unique\" = 1 ORDER BY l.seq DESC, i.seqno",
                               -1, &q, nullptr) != SQLITE_OK)
            return key;
        sqlite3_bind_text(q, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        std::string index;
        while (sqlite3_step(q) == SQLITE_ROW) {
            const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
            const unsigned char* column = sqlite3_column_text(q, 1);
            // Only the first index's rows are taken: (A, x), (A, y), (B, z) gives the key {x, y}
            // and stops at B.
            if (index.empty()) index = name;
            if (name != index) break;
            if (column) key.emplace_back(reinterpret_cast<const char*>(column));
        }
        sqlite3_finalize(q);
        return key;
    }

    bool MergeTable(MergeSession& s, const std::string& table) {
        const std::vector<Column> source = Describe(s, "src", table);
        if (source.empty()) return true;
        std::vector<Column> destination = Describe(s, "main", table);
        if (destination.empty()) {
            // The new table gets names, plain types and the rowid key, but no other constraint or
            // index, so UniqueKey finds nothing and its rows are compared whole.
            std::string sql = "CREATE TABLE main." + Quote(table) + " (";
            for (size_t i = 0; i < source.size(); ++i) {
                sql += (i ? ", " : "") + Quote(source[i].name) + " " + PlainType(source[i].type);
                if (source[i].rowidAlias) sql += " PRIMARY KEY";
            }
            if (!s.Exec(sql + ")")) return false;
            destination = Describe(s, "main", table);
        }
        // The columns both sides have, without the rowid (the added rows get new ones).
        std::vector<std::string> common;
        for (const Column& d : destination) {
            if (d.rowidAlias) continue;
            // SQLite ignores case in column names, so this does too; the destination's spelling
            // then serves both sides.
            for (const Column& c : source)
                if (strcasecmp(c.name.c_str(), d.name.c_str()) == 0) common.push_back(d.name);
        }
        if (common.empty()) return true;
        std::vector<std::string> key = UniqueKey(s, table);
        const bool byWholeRow = key.empty();
        if (byWholeRow) key = common;  // no unique key: a row is there when all its values are
        std::string names, values, match;
        for (const std::string& c : common) {
            names += (names.empty() ? "" : ", ") + Quote(c);
            values += (values.empty() ? "s." : ", s.") + Quote(c);
        }
        // IS treats two NULLs as equal, so a whole-row match also finds rows holding NULLs. With a
        // unique key, = matches no NULL, just as a UNIQUE index lets NULLs repeat.
        for (const std::string& k : key)
            match += (match.empty() ? "" : " AND ") + std::string("m.") + Quote(k) + (byWholeRow ? " IS s." : " = s.") + Quote(k);
        // NOT EXISTS tests one key only. OR IGNORE skips a row that breaks another unique index or
        // a NOT NULL column, or repeats a key added by this same statement, where a plain INSERT
        // would fail the whole table.
        return s.Exec("INSERT OR IGNORE INTO main." + Quote(table) + " (" + names + ") SELECT " + values + " FROM src." +
                      Quote(table) + " s WHERE NOT EXISTS (SELECT 1 FROM main." + Quote(table) + " m WHERE " + match + ")");
    }
};

class WeChatMerge : public TableMerge {
public:
    // Both databases of the account, each on its working copy; the destination files are covered only
    // when both merged.
    int MergeAllData(std::wstring destination, std::wstring source) override {
        // Both arguments must hold a pair; otherwise -1 is returned before any merge starts.
        const size_t d = destination.find(kPairSeparator), s = source.find(kPairSeparator);
        if (d == std::wstring::npos || s == std::wstring::npos) return -1;
        const std::wstring destinations[2] = {destination.substr(0, d), destination.substr(d + 4)};
        const std::wstring sources[2] = {source.substr(0, s), source.substr(s + 4)};
        Progress(0);
        std::wstring working[2];
        for (int i = 0; i < 2; ++i) {
            const int result = MergeOne(destinations[i], sources[i]);
            if (result != 0) {
                // The first copy's path has already been moved out of workingPath, so it must be
                // removed by name here.
                if (i == 1) confluxa::RemoveWorkingCopy(NativePath(working[0]));
                return result;
            }
            // workingPath holds one path at a time: it is saved and cleared before the next pair
            // is merged.
            working[i] = workingPath;
            workingPath.clear();
            // Gives 45 and 90, leaving the last tenth for covering the destinations.
            Progress(45 * (i + 1));
        }
        for (int i = 0; i < 2; ++i) {
            // CoverDestDB is given only the destination, so the member must name the matching copy
            // again.
            workingPath = working[i];
            if (!CoverDestDB(destinations[i])) {
                RemoveDestDBtempPath();
                // If the first cover fails, the second copy is still waiting and is removed as
                // well.
                if (i == 0) confluxa::RemoveWorkingCopy(NativePath(working[1]));
                return -4;
            }
        }
        Progress(100);
        return 0;
    }
};

}  // namespace

CMergeBase* NewWeChatMerge() { return new WeChatMerge; }
// A session merge has a single database on each side, so it needs no splitting of pairs and uses
// the base class directly.
CMergeBase* NewWeChatSessionMerge() { return new TableMerge; }

}  // namespace confluxa
