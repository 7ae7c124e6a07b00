// sms.db: chats by guid, handles by id and service, messages and attachments by guid; what the
// destination lacks is added with new ROWIDs and the three join tables follow the new ids.
#include "DatabaseMerge.h"

namespace confluxa {

namespace {

// Keyed tables in the order their ids are needed, with the columns that name other rows.
struct KeyedTable {
    const char* table;
    std::vector<std::string> keys;
    std::vector<Rewrite> rewrites;
};

struct JoinTable {
    const char* table;
    const char* firstColumn;
    const char* firstTable;
    const char* secondColumn;
    const char* secondTable;
};

const JoinTable kJoins[] = {{"chat_handle_join", "chat_id", "chat", "handle_id", "handle"},
                            {"chat_message_join", "chat_id", "chat", "message_id", "message"},
                            {"message_attachment_join", "message_id", "message", "attachment_id", "attachment"}};

class SmsMerge : public DatabaseMerge {
protected:
    std::vector<const char*> NoOps() const override {
        return {"delete_attachment_path", "before_delete_attachment_path", "after_delete_message_plugin",
                "delete_chat_background_before_deleting_chat"};
    }

    bool MergeTables(MergeSession& s) override {
        if (!s.HasTable("main", "message") || !s.HasTable("src", "message")) return false;
        const std::vector<KeyedTable> tables = {
            {"handle", {"id", "service"}, {}},
            {"chat", {"guid"}, {}},
            {"attachment", {"guid"}, {}},
            {"message", {"guid"}, {{"handle_id", "handle", true}, {"other_handle", "handle", true}}}};
        int step = 0;
        const int steps = static_cast<int>(tables.size() + std::size(kJoins)) + 1;
        for (const KeyedTable& t : tables) {
            if (!s.HasTable("main", t.table) || !s.HasTable("src", t.table)) {
                // An empty map, so the joins that name this table add nothing through it.
                if (!s.Exec("CREATE TABLE temp." + Quote(std::string("map_") + t.table) +
                            " (old INTEGER PRIMARY KEY, new INTEGER, added INTEGER NOT NULL)"))
                    return false;
                continue;
            }
            int64_t highest = 0, sequence = 0;
            if (!s.QueryInt("SELECT MAX(ROWID) FROM main." + Quote(t.table), highest)) return false;
            s.QueryInt("SELECT seq FROM main.sqlite_sequence WHERE name = '" + std::string(t.table) + "'", sequence);
            if (!s.MapRows(t.table, "ROWID", t.keys, highest > sequence ? highest : sequence) ||
                !s.CopyAddedRows(t.table, "ROWID", t.rewrites))
                return false;
            Progress(++step * 100 / steps);
        }
        for (const JoinTable& j : kJoins) {
            if (!s.HasTable("main", j.table) || !s.HasTable("src", j.table)) continue;
            if (!CopyJoin(s, j)) return false;
            Progress(++step * 100 / steps);
        }
        for (const KeyedTable& t : tables) {
            const std::string name = t.table;
            if (!s.HasTable("main", "sqlite_sequence") || !s.HasTable("main", name)) continue;
            if (!s.Exec("UPDATE main.sqlite_sequence SET seq = (SELECT MAX(ROWID) FROM main." + Quote(name) +
                        ") WHERE name = '" + name + "' AND seq < (SELECT MAX(ROWID) FROM main." + Quote(name) + ")"))
                return false;
        }
        return true;
    }

private:
    // Join rows that name an added row, with both ids through the maps; rows naming a row the source
    // does not hold are left out.
    bool CopyJoin(MergeSession& s, const JoinTable& j) {
        const std::vector<std::string> sourceColumns = s.Columns("src", j.table);
        std::string names = Quote(j.firstColumn) + ", " + Quote(j.secondColumn);
        std::string values = "a.new, b.new";
        for (const std::string& column : s.Columns("main", j.table)) {
            if (column == j.firstColumn || column == j.secondColumn) continue;
            bool inSource = false;
            for (const std::string& c : sourceColumns) inSource = inSource || c == column;
            if (inSource) {
                names += ", " + Quote(column);
                values += ", s." + Quote(column);
            } else if (column == "message_date" && std::string(j.secondTable) == "message") {
                // iOS 11 keeps each message's date on its join row too.
                names += ", " + Quote(column);
                values += ", IFNULL((SELECT date FROM main.message WHERE ROWID = b.new), 0)";
            }
        }
        return s.Exec("INSERT OR IGNORE INTO main." + Quote(j.table) + " (" + names + ") SELECT " + values + " FROM src." +
                      Quote(j.table) + " s JOIN temp." + Quote(std::string("map_") + j.firstTable) + " a ON a.old = s." +
                      Quote(j.firstColumn) + " JOIN temp." + Quote(std::string("map_") + j.secondTable) +
                      " b ON b.old = s." + Quote(j.secondColumn) + " WHERE a.added = 1 OR b.added = 1");
    }
};

}  // namespace

CMergeBase* NewSmsMerge() { return new SmsMerge; }

}  // namespace confluxa
