// WhatsApp's ChatStorage.sqlite (a Core Data store): sessions by ZCONTACTJID, messages by ZSTANZAID,
// media items with their message. New rows get Z_PK above the entity's Z_PRIMARYKEY.Z_MAX, their
// relation columns name the destination's rows, and Z_MAX is raised.
#include "DatabaseMerge.h"

namespace confluxa {

namespace {

struct Entity {
    const char* table;
    const char* name;  // Z_PRIMARYKEY.Z_NAME
    std::vector<std::string> keys;
    std::string missing;  // which unmatched source rows are added; empty: all
    std::vector<Rewrite> rewrites;
};

class ChatStorageMerge : public DatabaseMerge {
protected:
    bool MergeTables(MergeSession& s) override {
        // Relations into tables this merge does not carry become NULL on the added rows.
        const std::vector<Entity> entities = {
            {"ZWACHATSESSION", "WAChatSession", {"ZCONTACTJID"}, "", {{"ZLASTMESSAGE", "ZWAMESSAGE"}, {"ZGROUPINFO", ""}, {"ZPROPERTIES", ""}}},
            {"ZWAMESSAGE",
             "WAMessage",
             {"ZSTANZAID"},
             "",
             {{"ZCHATSESSION", "ZWACHATSESSION"},
              {"ZLASTSESSION", "ZWACHATSESSION"},
              {"ZMEDIAITEM", "ZWAMEDIAITEM"},
              {"ZPARENTMESSAGE", "ZWAMESSAGE"},
              {"ZGROUPMEMBER", ""},
              {"ZMESSAGEINFO", ""}}},
            {"ZWAMEDIAITEM", "WAMediaItem", {}, "s.ZMESSAGE IN (SELECT old FROM temp.\"map_ZWAMESSAGE\" WHERE added = 1)",
             {{"ZMESSAGE", "ZWAMESSAGE"}}}};
        if (!s.HasTable("main", "Z_PRIMARYKEY")) return false;
        for (const Entity& e : entities)
            if (!s.HasTable("main", e.table) || !s.HasTable("src", e.table)) return false;

        // Every map first: the rows of each entity name rows of the others.
        for (const Entity& e : entities) {
            int64_t highest = 0, zmax = 0;
            if (!s.QueryInt("SELECT MAX(Z_PK) FROM main." + Quote(e.table), highest) ||
                !s.QueryInt("SELECT Z_MAX FROM main.Z_PRIMARYKEY WHERE Z_NAME = '" + std::string(e.name) + "'", zmax) ||
                !s.MapRows(e.table, "Z_PK", e.keys, highest > zmax ? highest : zmax, e.missing))
                return false;
        }
        Progress(30);
        int step = 0;
        for (const Entity& e : entities) {
            const std::string entity = "IFNULL((SELECT Z_ENT FROM main.Z_PRIMARYKEY WHERE Z_NAME = '" + std::string(e.name) +
                                       "'), s.Z_ENT)";
            if (!s.CopyAddedRows(e.table, "Z_PK", e.rewrites, {{"Z_ENT", entity}})) return false;
            const std::string table = "main." + Quote(e.table);
            if (!s.Exec("UPDATE main.Z_PRIMARYKEY SET Z_MAX = (SELECT MAX(Z_PK) FROM " + table + ") WHERE Z_NAME = '" +
                        e.name + "' AND IFNULL(Z_MAX, 0) < (SELECT MAX(Z_PK) FROM " + table + ")"))
                return false;
            Progress(30 + ++step * 20);
        }
        return true;
    }
};

}  // namespace

CMergeBase* NewChatStorageMerge() { return new ChatStorageMerge; }

}  // namespace confluxa
