// sms.db writer (see SmsDb.h). Table and trigger texts follow the device's own schema, version by
// version; indexes of the device are left out, as readers only meet columns and triggers.
#include "backupgen/SmsDb.h"
#include "backupgen/Wal.h"

#include <sqlite3.h>

#include "backupgen/BackupGen.h"
#include "backupgen/Mbdb.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace backupgen {

namespace {

const char* const kPropertiesTable =
    "CREATE TABLE _SqliteDatabaseProperties (key TEXT, value TEXT, UNIQUE(key))";

// The major is ignored because the columns are the same for each version. UNIQUE (id, service)
// lets one number occur once per service: the sample's handles 1 and 3 share +8613800000001, one
// as SMS and one as iMessage. A second row with the same pair would make the insert in WriteRows
// fail.
std::string HandleTable(int /*major*/) {
    return "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, "
           "country TEXT, service TEXT NOT NULL, uncanonicalized_id TEXT, UNIQUE (id, service) )";
}

// Builds the CREATE text by appending columns in version steps, so a column's position follows the
// order of these blocks. SQLite stores a row's values by position, so a new column belongs in the
// step of the version that brought it, not among the earlier ones.
std::string ChatTable(int major) {
    std::string sql =
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, "
        "state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, "
        "room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT";
    // display_name starts here, and WriteRows sets it under the same major >= 8 test; the two
    // conditions have to move together.
    if (major >= 8) sql += ", display_name TEXT, group_id TEXT, is_filtered INTEGER DEFAULT 0, successful_query INTEGER";
    // The steps add up: major 9 gets only the block above, major 10 and later get both.
    if (major >= 10)
        sql += ", engram_id TEXT, server_change_token TEXT, ck_sync_state INTEGER DEFAULT 0, "
               "original_group_id TEXT, last_read_message_timestamp INTEGER DEFAULT 0";
    return sql + ")";
}

// Same step-by-step build as ChatTable. The INSERT in WriteRows names its columns, so the columns
// it leaves out take their DEFAULT, or NULL where none is given.
std::string MessageTable(int major) {
    std::string sql =
        "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, "
        "replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, "
        "attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, "
        "account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
        "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, "
        "is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, "
        "is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
        "is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, "
        "is_service_message INTEGER DEFAULT 0, is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, "
        "is_archive INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, "
        "was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0";
    // item_type and group_title are bound by WriteRows from major 8, and other_handle is read by
    // the handle clean-up triggers from that major on.
    if (major >= 8)
        sql += ", is_audio_message INTEGER DEFAULT 0, is_played INTEGER DEFAULT 0, date_played INTEGER, "
               "item_type INTEGER DEFAULT 0, other_handle INTEGER DEFAULT 0, group_title TEXT, "
               "group_action_type INTEGER DEFAULT 0, share_status INTEGER DEFAULT 0, "
               "share_direction INTEGER DEFAULT 0, is_expirable INTEGER DEFAULT 0, expire_state INTEGER DEFAULT 0, "
               "message_action_type INTEGER DEFAULT 0, message_source INTEGER DEFAULT 0";
    // The delete_associated_messages trigger, created from major 10, names
    // associated_message_guid, which exists only from this step.
    if (major >= 10)
        sql += ", associated_message_guid TEXT, balloon_bundle_id TEXT, payload_data BLOB, "
               "associated_message_type INTEGER DEFAULT 0, expressive_send_style_id TEXT, "
               "associated_message_range_location INTEGER DEFAULT 0, "
               "associated_message_range_length INTEGER DEFAULT 0, time_expressive_send_played INTEGER, "
               "message_summary_info BLOB";
    return sql + ")";
}

// The REFERENCES clauses do nothing by themselves here: SQLite leaves foreign keys unenforced
// unless they are switched on, and WriteRows does not switch them on. That is why it deletes join
// rows with statements of its own.
std::string ChatMessageJoinTable(int major) {
    std::string sql =
        "CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
        "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE";
    // message_date has to go in before the PRIMARY KEY clause, since SQL wants table constraints
    // after the last column. The insert with three values and the date trigger in Triggers depend
    // on the same major >= 11 limit.
    if (major >= 11) sql += ", message_date INTEGER DEFAULT 0";
    return sql + ", PRIMARY KEY (chat_id, message_id))";
}

// A handle listed twice for one chat breaks the UNIQUE pair, and WriteRows then stops with false.
const char* const kChatHandleJoinTable =
    "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
    "handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id))";
const char* const kMessageAttachmentJoinTable =
    "CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, "
    "attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE, UNIQUE(message_id, attachment_id))";

std::string AttachmentTable(int major) {
    std::string sql =
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
        "created_date INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, "
        "transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB, transfer_name TEXT, "
        "total_bytes INTEGER DEFAULT 0";
    if (major >= 10)
        sql += ", is_sticker INTEGER DEFAULT 0, sticker_user_info BLOB, attribution_info BLOB, "
               "hide_attachment INTEGER DEFAULT 0";
    return sql + ")";
}

// A trigger's text for the majors [from, to] that carry it.
struct TriggerText {
    int from;
    int to;
    const char* sql;
};

// The orphan clean-up of iOS 7 to 9 names other_handle only from iOS 8, where the column exists.
const char* const kOrphanHandle7 =
    "DELETE FROM handle WHERE handle.ROWID = old.handle_id AND (SELECT 1 from chat_handle_join WHERE handle_id = "
    "old.handle_id LIMIT 1) IS NULL AND (SELECT 1 from message WHERE handle_id = old.handle_id LIMIT 1) IS NULL; END";
// Adds the check on other_handle to the iOS 7 text, so a handle named only in that column of some
// message is kept. Like its neighbours this is a trigger's tail: it needs a "CREATE TRIGGER ...
// BEGIN " in front and brings its own END.
const char* const kOrphanHandle8 =
    "DELETE FROM handle WHERE handle.ROWID = old.handle_id AND (SELECT 1 from chat_handle_join WHERE handle_id = "
    "old.handle_id LIMIT 1) IS NULL AND (SELECT 1 from message WHERE handle_id = old.handle_id LIMIT 1) IS NULL AND "
    "(SELECT 1 from message WHERE other_handle = old.handle_id LIMIT 1) IS NULL; END";
// From iOS 10 the names and texts of a current device (its schema, restricted to the tables written here).
const char* const kOrphanHandleNew =
    "DELETE FROM handle         WHERE handle.ROWID = OLD.handle_id     AND         (SELECT 1 from chat_handle_join "
    "WHERE handle_id = OLD.handle_id LIMIT 1) IS NULL     AND         (SELECT 1 from message WHERE handle_id = "
    "OLD.handle_id LIMIT 1) IS NULL     AND         (SELECT 1 from message WHERE other_handle = OLD.handle_id LIMIT "
    "1) IS NULL; END";
// Left open after "j.message_id = " on purpose: the insert trigger goes on with NEW.message_id and
// the delete trigger with OLD.message_id, and each closes the parenthesis and adds the outer
// WHERE.
const char* const kRoomNamesNew =
    "UPDATE message       SET cache_roomnames = (         SELECT group_concat(c.room_name)         FROM chat c    "
    "     INNER JOIN chat_message_join j ON c.ROWID = j.chat_id         WHERE           j.message_id = ";

// Returns one complete CREATE TRIGGER statement per string, for tables that must exist already.
// Some bodies call functions of the messages app, such as delete_attachment_path. SQLite accepts
// an unknown function when the trigger is created and reports it only when the trigger is about to
// run, so a connection that deletes rows with triggers on needs those functions registered.
std::vector<std::string> Triggers(int major) {
    const std::string oldHandle = major >= 8 ? kOrphanHandle8 : kOrphanHandle7;
    std::vector<std::string> sql;
    // Up to iOS 9 the clean-up is spread over small triggers with names of their own; the handle
    // clean-up appears twice, after a chat loses a handle and after a message is deleted.
    if (major <= 9) {
        sql = {"CREATE TRIGGER set_message_has_attachments AFTER INSERT ON message_attachment_join BEGIN UPDATE "
               "message SET cache_has_attachments = 1 WHERE message.ROWID = new.message_id; END",
               "CREATE TRIGGER clear_message_has_attachments AFTER DELETE ON message_attachment_join BEGIN UPDATE "
               "message SET cache_has_attachments = 0 WHERE message.ROWID = old.message_id AND (SELECT 1 from "
               "message_attachment_join WHERE message_id = old.message_id LIMIT 1) IS NULL; END",
               "CREATE TRIGGER clean_orphaned_attachments AFTER DELETE ON message_attachment_join BEGIN DELETE FROM "
               "attachment WHERE attachment.ROWID = old.attachment_id AND (SELECT 1 from message_attachment_join "
               "WHERE attachment_id = old.attachment_id LIMIT 1) IS NULL; END",
               "CREATE TRIGGER clean_orphaned_handles AFTER DELETE ON chat_handle_join BEGIN " + oldHandle,
               "CREATE TRIGGER clean_orphaned_handles2 AFTER DELETE ON message BEGIN " + oldHandle,
               "CREATE TRIGGER clean_orphaned_messages AFTER DELETE ON chat_message_join BEGIN DELETE FROM message "
               "WHERE (SELECT 1 from chat_message_join WHERE message_id = message.rowid LIMIT 1) IS NULL; END",
               "CREATE TRIGGER update_message_roomname_cache_insert AFTER INSERT ON chat_message_join BEGIN UPDATE "
               "message SET cache_roomnames = (SELECT group_concat(c.room_name) FROM chat c INNER JOIN "
               "chat_message_join j ON c.ROWID = j.chat_id WHERE j.message_id = new.message_id) WHERE message.ROWID "
               "= new.message_id; END",
               "CREATE TRIGGER update_message_roomname_cache_delete AFTER DELETE ON chat_message_join BEGIN UPDATE "
               "message SET cache_roomnames = (SELECT group_concat(c.room_name) FROM chat c INNER JOIN "
               "chat_message_join j ON c.ROWID = j.chat_id WHERE j.message_id = old.message_id) WHERE message.ROWID "
               "= old.message_id; END",
               "CREATE TRIGGER delete_attachment_files AFTER DELETE ON attachment BEGIN SELECT "
               "delete_attachment_path(old.filename); END",
               "CREATE TRIGGER before_delete_attachment_files BEFORE DELETE ON attachment BEGIN   SELECT "
               "before_delete_attachment_path(old.ROWID, old.guid); END"};
        // Returning here limits the version tests further down to majors from 10, so "major <= 12"
        // there means 10 to 12.
        return sql;
    }
    // Here the delete trigger on chat_message_join does two jobs in order: it rebuilds the
    // message's cached room names from the joins that remain, then deletes the message if no chat
    // holds it any more.
    sql = {"CREATE TRIGGER after_delete_on_attachment AFTER DELETE ON attachment BEGIN   SELECT "
           "delete_attachment_path(OLD.filename); END",
           "CREATE TRIGGER after_delete_on_chat AFTER DELETE ON chat BEGIN DELETE FROM chat_message_join WHERE chat_id "
           "= OLD.ROWID; END",
           "CREATE TRIGGER after_delete_on_chat_handle_join AFTER DELETE ON chat_handle_join BEGIN     " +
               std::string(kOrphanHandleNew),
           "CREATE TRIGGER after_delete_on_chat_message_join AFTER DELETE ON chat_message_join BEGIN     " +
               std::string(kRoomNamesNew) +
               "OLD.message_id       )       WHERE         message.ROWID = OLD.message_id;  DELETE FROM message WHERE "
               "message.ROWID = OLD.message_id AND OLD.message_id NOT IN (SELECT chat_message_join.message_id from "
               "chat_message_join WHERE chat_message_join.message_id = OLD.message_id LIMIT 1); END",
           "CREATE TRIGGER after_delete_on_message AFTER DELETE ON message BEGIN     " + std::string(kOrphanHandleNew),
           "CREATE TRIGGER after_delete_on_message_attachment_join AFTER DELETE ON message_attachment_join BEGIN     "
           "DELETE FROM attachment         WHERE attachment.ROWID = OLD.attachment_id     AND         (SELECT 1 from "
           "message_attachment_join WHERE attachment_id = OLD.attachment_id LIMIT 1) IS NULL; END",
           "CREATE TRIGGER after_insert_on_chat_message_join  AFTER INSERT ON chat_message_join BEGIN     " +
               std::string(kRoomNamesNew) +
               "NEW.message_id       )       WHERE         message.ROWID = NEW.message_id; END",
           "CREATE TRIGGER after_insert_on_message_attachment_join AFTER INSERT ON message_attachment_join BEGIN     "
           "UPDATE message       SET cache_has_attachments = 1     WHERE       message.ROWID = NEW.message_id; END",
           "CREATE TRIGGER before_delete_on_attachment BEFORE DELETE ON attachment BEGIN   SELECT "
           "before_delete_attachment_path(OLD.ROWID, OLD.guid); END",
           "CREATE TRIGGER delete_associated_messages_after_delete_on_message AFTER DELETE ON message BEGIN DELETE "
           "FROM message WHERE (OLD.associated_message_guid IS NULL AND associated_message_guid IS NOT NULL AND guid "
           "= OLD.associated_message_guid); END"};
    // Keeps the copy of the date in chat_message_join equal to message.date, and so can exist only
    // where that table has message_date.
    if (major >= 11)
        sql.push_back(
            "CREATE TRIGGER update_message_date_after_update_on_message AFTER UPDATE OF date ON message BEGIN UPDATE "
            "chat_message_join SET message_date = NEW.date WHERE message_id = NEW.ROWID AND message_date != "
            "NEW.date; END");
    // Message apps of iOS 10 to 12 had the messages app clean up after a deleted plugin message.
    if (major <= 12)
        sql.push_back("CREATE TRIGGER after_delete_on_message_plugin AFTER DELETE ON message BEGIN   SELECT "
                      "after_delete_message_plugin(OLD.ROWID, OLD.guid); END");
    if (major >= 14)
        sql.push_back("CREATE TRIGGER before_delete_on_chat BEFORE DELETE ON chat BEGIN   SELECT "
                      "delete_chat_background_before_deleting_chat(OLD.ROWID); END");
    return sql;
}

// sqlite3_close refuses to close a connection that still has unfinalized statements, so each Stmt
// must be gone before its Db. WriteRows meets this by holding its statements as locals, which end
// before WriteSmsDb closes the database.
struct DbCloser {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
};
// Runs only for a non-null statement, as unique_ptr skips its deleter on null, so a Stmt from a
// failed Prepare needs no special care.
struct StmtFinalizer {
    void operator()(sqlite3_stmt* stmt) const { sqlite3_finalize(stmt); }
};
using Db = std::unique_ptr<sqlite3, DbCloser>;
using Stmt = std::unique_ptr<sqlite3_stmt, StmtFinalizer>;

// Runs SQL on a borrowed connection and turns SQLite's result codes into true or false plus one
// error text. It owns neither pointer; both have to outlive it.
class Writer {
public:
    Writer(sqlite3* db, std::string* error) : db_(db), error_(error) {}

    // Takes several statements in one string, as the deletes at the end of WriteRows do, and stops
    // at the first that fails; those before it have already run.
    bool Exec(const std::string& sql) {
        char* message = nullptr;
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
        // SQLite can fail without handing back a text, hence the fallback. Fail copies the text,
        // so it can be freed right after.
        Fail(message ? message : "exec failed");
        sqlite3_free(message);
        return false;
    }

    // Gives an empty Stmt on failure, with the reason stored through Fail. Callers have to test
    // the result before binding to it.
    Stmt Prepare(const char* sql) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr) != SQLITE_OK) Fail(sqlite3_errmsg(db_));
        return Stmt(stmt);
    }

    // Runs a statement that yields no rows and makes it ready for the next one. Only SQLITE_DONE
    // counts as success, so a SELECT that returns a row would be reported as a failure.
    bool Step(sqlite3_stmt* stmt) {
        // The step's code is kept before the reset. The reset allows the statement to run again,
        // and clearing the bindings turns each parameter into NULL, so a value from one row cannot
        // slip into the next.
        int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (rc == SQLITE_DONE) return true;
        Fail(sqlite3_errmsg(db_));
        return false;
    }

    // Keeps the first text and drops later ones, which tend to be consequences of it. A caller's
    // string that is not empty at the start therefore never receives the reason.
    void Fail(const std::string& text) {
        if (error_ && error_->empty()) *error_ = text;
    }

private:
    sqlite3* db_;
    // May be null when the caller wants no text; Fail checks for that.
    std::string* error_;
};

// Binds an empty text as NULL unless told otherwise. Pass false for NOT NULL columns such as guid,
// id and service, and where empty and NULL must stay distinct, as in a message's text.
// SQLITE_TRANSIENT makes SQLite copy the bytes, which is needed because some callers pass
// temporaries that are gone before Step runs.
void BindText(sqlite3_stmt* stmt, int index, const std::string& text, bool nullWhenEmpty = true) {
    if (text.empty() && nullWhenEmpty)
        sqlite3_bind_null(stmt, index);
    else
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

// Works in a fixed order: tables, triggers, triggers switched off, inserts in one transaction,
// deletes in a second. It returns false at a failed step; a transaction open at that moment is
// rolled back when the caller closes the connection.
bool WriteRows(sqlite3* db, const SmsDbPlan& plan, std::string* error) {
    Writer w(db, error);
    const int major = plan.iosMajor;
    if (!w.Exec("PRAGMA secure_delete=OFF") || !w.Exec(kPropertiesTable) || !w.Exec(HandleTable(major)) ||
        !w.Exec(ChatTable(major)) || !w.Exec(MessageTable(major)) || !w.Exec(ChatMessageJoinTable(major)) ||
        !w.Exec(kChatHandleJoinTable) || !w.Exec(kMessageAttachmentJoinTable) || !w.Exec(AttachmentTable(major)))
        return false;
    for (const std::string& trigger : Triggers(major))
        if (!w.Exec(trigger)) return false;
    // The rows are written as they stand, deleted ones included: the device's triggers (and the app
    // functions they call) take no part in making the fixture.
    int enabled = -1;
    // The 0 switches triggers off for this connection only; they stay in the schema for whoever
    // opens the file later. SQLite writes the resulting state into enabled, and the starting value
    // of -1 makes a call that never filled it count as a failure.
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &enabled);
    if (enabled != 0) {
        w.Fail("cannot turn triggers off while writing rows");
        return false;
    }
    if (!w.Exec("BEGIN")) return false;
    w.Exec("INSERT INTO _SqliteDatabaseProperties VALUES ('counter_in_all', '0')");
    // Counts each message and chat in the plan, deleted ones too: the sample's 9 messages and 4
    // chats give '13'.
    w.Exec("INSERT INTO _SqliteDatabaseProperties VALUES ('__IMDRecordSequenceNumber', '" +
           std::to_string(plan.messages.size() + plan.chats.size()) + "')");

    // Country comes before service here, the order of the bindings below and not quite that of the
    // user's fields or of the table's remaining columns; change the list and the bindings
    // together.
    Stmt handle = w.Prepare("INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES (?,?,?,?,?)");
    // state is the literal 3, so parameter 4 is account_id and not state.
    Stmt chat = w.Prepare(
        "INSERT INTO chat (ROWID, guid, style, state, account_id, chat_identifier, service_name, room_name, "
        "account_login) VALUES (?,?,?,3,?,?,?,?,?)");
    Stmt chatHandle = w.Prepare("INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (?,?)");
    // Both texts share their first 15 parameters; from major 8 item_type and group_title follow as
    // 16 and 17. Country and the delivered and finished flags are literals and take no parameter
    // number. The bindings in the message loop count upwards, so they must keep this order.
    Stmt message = w.Prepare(
        major >= 8 ? "INSERT INTO message (ROWID, guid, text, handle_id, subject, country, service, account, date, "
                     "date_read, date_delivered, is_delivered, is_finished, is_from_me, is_read, is_sent, "
                     "cache_has_attachments, cache_roomnames, item_type, group_title) "
                     "VALUES (?,?,?,?,?,'us',?,?,?,?,?,1,1,?,?,?,?,?,?,?)"
                   : "INSERT INTO message (ROWID, guid, text, handle_id, subject, country, service, account, date, "
                     "date_read, date_delivered, is_delivered, is_finished, is_from_me, is_read, is_sent, "
                     "cache_has_attachments, cache_roomnames) VALUES (?,?,?,?,?,'us',?,?,?,?,?,1,1,?,?,?,?,?)");
    Stmt chatMessage = w.Prepare(major >= 11 ? "INSERT INTO chat_message_join (chat_id, message_id, message_date) VALUES (?,?,?)"
                                             : "INSERT INTO chat_message_join (chat_id, message_id) VALUES (?,?)");
    // uti, transfer_state and is_outgoing are literals, so every attachment row is written as a
    // received JPEG, whatever its mimeType says.
    Stmt attachment = w.Prepare(
        "INSERT INTO attachment (ROWID, guid, created_date, start_date, filename, uti, mime_type, transfer_state, "
        "is_outgoing, transfer_name, total_bytes) VALUES (?,?,?,?,?,'public.jpeg',?,5,0,?,?)");
    Stmt messageAttachment = w.Prepare("INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?,?)");
    // One test covers the seven prepares; the text reported is that of the first that failed.
    if (!handle || !chat || !chatHandle || !message || !chatMessage || !attachment || !messageAttachment) return false;

    // Row ids come from the plan rather than from SQLite, because chats and messages refer to
    // handles by these numbers.
    for (const SmsHandleRow& h : plan.handles) {
        sqlite3_bind_int64(handle.get(), 1, h.rowId);
        BindText(handle.get(), 2, h.id, false);
        BindText(handle.get(), 3, h.country);
        BindText(handle.get(), 4, h.service, false);
        BindText(handle.get(), 5, h.uncanonicalizedId);
        if (!w.Step(handle.get())) return false;
    }
    for (const SmsChatRow& c : plan.chats) {
        // Without a guid of its own a chat gets service, ";-;" and identifier: the sample's first
        // chat becomes "SMS;-;+8613800000001". An empty service counts as SMS in the guid, while
        // service_name itself stays NULL. Two chats that come out with the same guid break its
        // UNIQUE rule, so the second insert fails.
        std::string guid = c.guid.empty() ? (c.serviceName.empty() ? "SMS" : c.serviceName) + ";-;" + c.chatIdentifier
                                          : c.guid;
        sqlite3_bind_int64(chat.get(), 1, c.rowId);
        BindText(chat.get(), 2, guid, false);
        // The room name alone decides this, not the number of handles: a chat with three handles
        // and no room name is written as one-to-one.
        sqlite3_bind_int(chat.get(), 3, c.roomName.empty() ? 45 : 43);  // 43 group, 45 one-to-one
        BindText(chat.get(), 4, "p:0");
        BindText(chat.get(), 5, c.chatIdentifier);
        BindText(chat.get(), 6, c.serviceName);
        BindText(chat.get(), 7, c.roomName);
        BindText(chat.get(), 8, "E:");
        if (!w.Step(chat.get())) return false;
        // A separate UPDATE lets one INSERT text serve each major, since display_name is missing
        // before 8. For an older major the name is silently left out.
        if (major >= 8 && !c.displayName.empty()) {
            Stmt name = w.Prepare("UPDATE chat SET display_name=? WHERE ROWID=?");
            if (!name) return false;
            BindText(name.get(), 1, c.displayName);
            sqlite3_bind_int64(name.get(), 2, c.rowId);
            if (!w.Step(name.get())) return false;
        }
        for (int64_t h : c.handles) {
            sqlite3_bind_int64(chatHandle.get(), 1, c.rowId);
            sqlite3_bind_int64(chatHandle.get(), 2, h);
            if (!w.Step(chatHandle.get())) return false;
        }
    }
    // The two dates go in as given, without the scaling that message dates get from major 11.
    for (const SmsAttachmentRow& a : plan.attachments) {
        sqlite3_bind_int64(attachment.get(), 1, a.rowId);
        BindText(attachment.get(), 2, a.guid, false);
        sqlite3_bind_int64(attachment.get(), 3, a.createdDate);
        sqlite3_bind_int64(attachment.get(), 4, a.startDate);
        BindText(attachment.get(), 5, a.filename);
        BindText(attachment.get(), 6, a.mimeType);
        BindText(attachment.get(), 7, a.transferName);
        // total_bytes is the real length of the content: 269 for the sample picture (11 + 256 +
        // 2), and 0 for a row without content.
        sqlite3_bind_int64(attachment.get(), 8, static_cast<int64_t>(a.content.size()));
        if (!w.Step(attachment.get())) return false;
    }
    for (const SmsMessageRow& m : plan.messages) {
        char guid[64];
        // The row id, padded to 12 digits, makes the default guid unique: row 7 ends in
        // 000000000007. That is 36 characters, and even a 19-digit id fits the buffer.
        std::snprintf(guid, sizeof guid, "5B1E0C6A-0000-4000-8000-%012lld", static_cast<long long>(m.rowId));
        // rawDate puts the number in untouched, which allows values that do not fit the version's
        // unit. It has no effect on dateRead, which is scaled below in either case.
        int64_t date = m.rawDate ? m.date : SmsStoredDate(m.date, major);
        int64_t dateRead = m.dateRead == 0 ? 0 : SmsStoredDate(m.dateRead, major);
        sqlite3_stmt* s = message.get();
        // i numbers the parameters as they are bound, so each parameter takes exactly one i++,
        // also in the branch that binds NULL.
        int i = 1;
        sqlite3_bind_int64(s, i++, m.rowId);
        BindText(s, i++, m.guid.empty() ? std::string(guid) : m.guid, false);
        // Keeps NULL and an empty text apart in the database: textNull gives NULL, while an empty
        // m.text without it is stored as ''.
        if (m.textNull)
            sqlite3_bind_null(s, i++);
        else
            BindText(s, i++, m.text, false);
        sqlite3_bind_int64(s, i++, m.handleId);
        BindText(s, i++, m.subject);
        BindText(s, i++, m.service);
        BindText(s, i++, m.isFromMe ? "e:" : "p:+10000000000");
        sqlite3_bind_int64(s, i++, date);
        sqlite3_bind_int64(s, i++, dateRead);
        // This is date_delivered, which takes the same value as date.
        sqlite3_bind_int64(s, i++, date);
        // These three are is_from_me, is_read and is_sent: an own message gets 1, 0, 1 and a
        // received one 0, 1, 0. A received message is thus marked read even when its dateRead is
        // 0.
        sqlite3_bind_int(s, i++, m.isFromMe ? 1 : 0);
        sqlite3_bind_int(s, i++, m.isFromMe ? 0 : 1);
        sqlite3_bind_int(s, i++, m.isFromMe ? 1 : 0);
        // With triggers off nothing fills the two cache columns, so this flag is worked out here
        // and the room names come from the plan.
        sqlite3_bind_int(s, i++, m.attachments.empty() ? 0 : 1);
        BindText(s, i++, m.cacheRoomnames);
        // Parameters 16 and 17 exist only in the longer INSERT; this test has to match the one
        // that chose the text.
        if (major >= 8) {
            sqlite3_bind_int(s, i++, m.itemType);
            BindText(s, i++, m.groupTitle);
        }
        if (!w.Step(s)) return false;
        for (int64_t c : m.chats) {
            sqlite3_bind_int64(chatMessage.get(), 1, c);
            sqlite3_bind_int64(chatMessage.get(), 2, m.rowId);
            // Uses the stored value, already scaled or raw, so that message_date equals
            // message.date.
            if (major >= 11) sqlite3_bind_int64(chatMessage.get(), 3, date);
            if (!w.Step(chatMessage.get())) return false;
        }
        for (int64_t a : m.attachments) {
            sqlite3_bind_int64(messageAttachment.get(), 1, m.rowId);
            sqlite3_bind_int64(messageAttachment.get(), 2, a);
            if (!w.Step(messageAttachment.get())) return false;
        }
    }
    // SQLite does not nest BEGIN, so the inserts must be committed before the deletes start a
    // transaction of their own.
    if (!w.Exec("COMMIT")) return false;

    // Deleted rows: their cells stay in free space (secure_delete is off), as a device leaves them.
    std::string deletes;
    // Join rows are removed by name because neither triggers nor foreign keys act here. The
    // sample's row 9 gives "DELETE FROM message WHERE ROWID=9; DELETE FROM chat_message_join WHERE
    // message_id=9;".
    for (const SmsMessageRow& m : plan.messages)
        if (m.deleted)
            deletes += "DELETE FROM message WHERE ROWID=" + std::to_string(m.rowId) +
                       "; DELETE FROM chat_message_join WHERE message_id=" + std::to_string(m.rowId) + ";";
    // Removes the chat and its links to handles. Its messages, and their links to it, stay unless
    // the messages are flagged as deleted themselves.
    for (const SmsChatRow& c : plan.chats)
        if (c.deleted)
            deletes += "DELETE FROM chat WHERE ROWID=" + std::to_string(c.rowId) +
                       "; DELETE FROM chat_handle_join WHERE chat_id=" + std::to_string(c.rowId) + ";";
    for (const SmsHandleRow& h : plan.handles)
        if (h.deleted) deletes += "DELETE FROM handle WHERE ROWID=" + std::to_string(h.rowId) + ";";
    // With nothing to delete this is true without running any SQL. Otherwise the deletes go
    // through one Exec and are committed together.
    return deletes.empty() || w.Exec("BEGIN;" + deletes + "COMMIT;");
}

}  // namespace

// Messages count seconds since 2001 up to iOS 10 and nanoseconds from iOS 11: 599529600 becomes
// 599529600000000000 for major 11 and stays as it is for major 10. The product fits an int64_t up
// to 9223372036 seconds.
int64_t SmsStoredDate(int64_t appleSeconds, int iosMajor) {
    return iosMajor >= 11 ? appleSeconds * 1000000000LL : appleSeconds;
}

// Builds the database from nothing at path, closes it, and then has MakeWalMode work on the
// finished file. On failure a partly written file can remain at path.
bool WriteSmsDb(const std::string& path, const SmsDbPlan& plan, std::string* error) {
    // A database left from an earlier run would make the first CREATE TABLE fail. A missing file
    // is no problem, so the result is not looked at.
    std::remove(path.c_str());
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // Takes ownership before rc is checked, as SQLite can return a handle even when opening fails,
    // and that handle must be closed too. It is null only if no memory could be had for it, hence
    // the fixed text below.
    Db db(raw);
    if (rc != SQLITE_OK) {
        if (error) *error = raw ? sqlite3_errmsg(raw) : "cannot open";
        return false;
    }
    if (!WriteRows(db.get(), plan, error)) return false;
    // Closes the connection first, since MakeWalMode is given only the path. WriteRows has
    // finalized its statements by now, so the close succeeds.
    db.reset();
    return MakeWalMode(path, error);
}

// Cuts whatever precedes the first "Library/": "~/Library/SMS/Attachments/5f/15/x.jpg" becomes
// "Library/SMS/Attachments/5f/15/x.jpg". A filename without that part gives an empty string, which
// SmsBackupItems takes as no file to add.
std::string SmsAttachmentRelativePath(const SmsAttachmentRow& attachment) {
    size_t at = attachment.filename.find("Library/");
    return at == std::string::npos ? std::string() : attachment.filename.substr(at);
}

// Appends to items, in this order: the database, its log if there is one, the contacts, and the
// attachment files. What the list already held is kept. After a false return it may hold some of
// the new entries, so a caller should not use it then.
bool SmsBackupItems(const SmsBackupPlan& plan, std::vector<BackupFile>& items, std::string* error) {
    if (plan.withSmsDb) {
        ScratchFolder scratch("backupgen-sms");
        BackupFile item;
        item.domain = kSmsDbDomain;
        item.relativePath = kSmsDbRelativePath;
        const std::string path = scratch.path() + "/sms.db";
        // scratch.ok() is tested first, so nothing is written under a folder that could not be
        // made. That case leaves no text of its own, which is why a general one is filled in.
        if (!scratch.ok() || !WriteSmsDb(path, plan.sms, error)) {
            if (error && error->empty()) *error = "cannot write sms.db";
            return false;
        }
        // Without SQL for the log the database goes in as a single file; with it, the database and
        // its log become two entries.
        if (plan.walSql.empty()) {
            if (!ReadFileBytes(path, item.content)) return false;
            items.push_back(item);
        } else {
            // Copied while item.content is still empty, so the log takes over only the domain and
            // path.
            BackupFile log = item;
            // SQLite looks for a log under the database's name plus "-wal", so a reader has to
            // place both files side by side to see the rows in it.
            log.relativePath = kSmsDbRelativePath + "-wal";
            if (!SplitIntoWal(path, plan.walSql, &item.content, &log.content, error)) return false;
            items.push_back(item);
            items.push_back(log);
        }
    }
    if (!plan.people.empty()) {
        AddressBookPlan book;
        book.people = plan.people;
        if (!ContactsBackupItems(book, true, items, error)) return false;
    }
    // A row without content, or whose filename has no "Library/" part, stays in sms.db but gets no
    // file. This is how a plan describes an attachment that the backup does not contain.
    for (const SmsAttachmentRow& a : plan.sms.attachments) {
        std::string relativePath = SmsAttachmentRelativePath(a);
        if (a.content.empty() || relativePath.empty()) continue;
        BackupFile item;
        item.domain = kSmsMediaDomain;
        item.relativePath = relativePath;
        item.content = a.content;
        items.push_back(item);
    }
    return true;
}

// Gathers the files in memory first, so a failure there leaves the folder untouched. The major
// then decides the version text and the backup format.
bool WriteSmsBackup(const std::string& folder, const SmsBackupPlan& plan, std::string* error) {
    std::vector<BackupFile> items;
    if (!SmsBackupItems(plan, items, error)) return false;
    bool ok = false;
    const int major = plan.sms.iosMajor;
    DeviceDescription device;
    // The plan's own version wins. Otherwise 9 gives "9.3.5", 10 gives "10.3.1", and any other
    // major gets ".0", so 11 becomes "11.0".
    device.productVersion = !plan.productVersion.empty() ? plan.productVersion
                            : major == 9                 ? "9.3.5"
                            : major == 10                ? "10.3.1"
                                                         : std::to_string(major) + ".0";
    BackupPlan backup;
    backup.device = device;
    backup.files = std::move(items);
    // iOS 9 and earlier index a backup in Manifest.mbdb, which iOS 10 replaced with an SQLite
    // Manifest.db, so the major picks the writer.
    ok = major <= 9 ? WriteMbdbBackup(folder, backup) : WriteBackup(folder, backup);
    if (!ok && error && error->empty()) *error = "cannot write the backup folder";
    return ok;
}

// Makes a small plan whose rows are the same for each major; the version only takes effect when
// the plan is written. Elements are later changed by index, and row ids start at 1, so index 3 is
// row 4: inserting an entry in the middle shifts those edits.
SmsBackupPlan SampleSmsBackup(int iosMajor) {
    SmsBackupPlan plan;
    plan.sms.iosMajor = iosMajor;
    auto handle = [](int64_t rowId, const char* id, const char* service, const char* raw) {
        SmsHandleRow h;
        h.rowId = rowId;
        h.id = id;
        h.service = service;
        h.uncanonicalizedId = raw;
        return h;
    };
    // Handles 1 and 3 are one number on two services, and only handle 1 carries the number as it
    // was typed, with spaces and dashes.
    plan.sms.handles = {handle(1, "+8613800000001", "SMS", "+86 138-0000-0001"),
                        handle(2, "friend@example.com", "iMessage", ""),
                        handle(3, "+8613800000001", "iMessage", ""), handle(4, "+15550100002", "iMessage", "")};
    auto chat = [](int64_t rowId, const char* identifier, const char* service, std::vector<int64_t> handles) {
        SmsChatRow c;
        c.rowId = rowId;
        c.chatIdentifier = identifier;
        c.serviceName = service;
        c.handles = std::move(handles);
        return c;
    };
    // Chats 1 and 3 are with the same number, once by SMS and once by iMessage, which gives a
    // reader two conversations with one person. Chat 4 is the group and reuses handles 2 and 3.
    plan.sms.chats = {chat(1, "+8613800000001", "SMS", {1}), chat(2, "friend@example.com", "iMessage", {2}),
                      chat(3, "+8613800000001", "iMessage", {3}), chat(4, "chat493817264", "iMessage", {2, 3, 4})};
    // The group needs a guid of its own, as the derived one would have ";-;" in the middle where
    // this has ";+;".
    plan.sms.chats[3].guid = "iMessage;+;chat493817264";
    plan.sms.chats[3].roomName = "chat493817264";
    plan.sms.chats[3].displayName = "Weekend";
    // 6939 days of 86400 seconds lie between 2001-01-01 and 2020-01-01.
    const int64_t base = 599529600;  // 2020-01-01 in Apple seconds
    // Times are minutes after base, and a received message is read 30 seconds after its date.
    // Message 3, at minute 60, gets date 599533200 and dateRead 599533230; an own message keeps
    // dateRead at 0. The service follows from the chat id, so it must agree with the chats above,
    // where only chat 1 is SMS.
    auto message = [&](int64_t rowId, int64_t chatId, int64_t handleId, int64_t minutes, const char* text, bool fromMe) {
        SmsMessageRow m;
        m.rowId = rowId;
        m.chats = {chatId};
        m.handleId = handleId;
        m.date = base + minutes * 60;
        m.dateRead = fromMe ? 0 : m.date + 30;
        m.text = text;
        m.isFromMe = fromMe;
        m.service = chatId == 1 ? "SMS" : "iMessage";
        return m;
    };
    // Message 4 consists only of U+FFFC, the character that stands in a text for an attachment,
    // and message 6 ends in a character of four UTF-8 bytes. Message 8 has handle 0, as an own
    // message in a group names no single recipient. Message 9 is dated before 7 and 8, so row
    // order and date order differ.
    plan.sms.messages = {message(1, 1, 1, 0, "Are we still on for Saturday?", false),
                         message(2, 1, 1, 3, "Yes, ten o'clock.", true),
                         message(3, 3, 3, 60, "Sent you the photo.", false),
                         message(4, 3, 3, 61, "\xEF\xBF\xBC", false),
                         message(5, 2, 2, 120, "Lunch tomorrow?", true),
                         message(6, 2, 2, 125, "Sure \xF0\x9F\x99\x82", false),
                         message(7, 4, 4, 200, "Who brings the ball?", false),
                         message(8, 4, 0, 201, "I do.", true),
                         message(9, 2, 2, 130, "This one was deleted.", false)};
    // The index is that of message 4; the 1 is the row id of the picture below.
    plan.sms.messages[3].attachments = {1};
    // Messages 7 and 8, the two in the group. The room name must equal that of chat 4, as the
    // device's trigger would have copied it from there.
    for (size_t i : {6, 7}) {
        plan.sms.messages[i].cacheRoomnames = "chat493817264";
        plan.sms.messages[i].groupTitle = "Weekend";
    }
    // Message 9 is inserted like the rest and then deleted by WriteRows, so only its remains are
    // left in the file.
    plan.sms.messages[8].deleted = true;
    SmsAttachmentRow picture;
    picture.rowId = 1;
    picture.guid = "at_0_3C1D2E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F";
    // Minute 61, the date of message 4, which carries the picture.
    picture.createdDate = base + 61 * 60;
    picture.startDate = picture.createdDate;
    picture.filename = "~/Library/SMS/Attachments/5f/15/" + picture.guid + "/IMG_0001.JPG";
    picture.transferName = "IMG_0001.JPG";
    // The length of 11 is needed because the header contains zero bytes; without it the string
    // would end after the first four. Only the start and end markers are those of a JPEG, with
    // filler in between.
    picture.content = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + std::string(256, '\x5A') + "\xFF\xD9";
    plan.sms.attachments = {picture};
    AbPerson wang;
    wang.rowId = 1;
    wang.first = "Wang";
    wang.last = "Li";
    AbMultiValue phone;
    // Written with spaces and dashes while the handles have +8613800000001, so a reader finds the
    // name only if it compares the digits.
    phone.value = "+86 138-0000-0001";
    wang.values = {phone};
    wang.photo = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, '\x11');
    AbPerson friendPerson;
    friendPerson.rowId = 2;
    friendPerson.first = "Sam";
    AbMultiValue mail;
    // Marks the value as an e-mail address; the phone entry above leaves property at its default.
    // The address equals handle 2 exactly.
    mail.property = kAbEmailProperty;
    mail.label = "_$!<Home>!$_";
    mail.value = "friend@example.com";
    friendPerson.values = {mail};
    // Nobody here has the number of handle 4, so the group includes one sender without a contact
    // name.
    plan.people = {wang, friendPerson};
    return plan;
}

}  // namespace backupgen
