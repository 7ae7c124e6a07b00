// The voice-memo databases and audio files of a backup (see VoiceMemos.h).
#include "backupgen/VoiceMemos.h"

#include <set>

#include "backupgen/AppStore.h"
#include "backupgen/SqlText.h"

namespace backupgen {

namespace {

// Turns a plan's recording rows into backup files. VoiceMemoFiles passes each list through
// RecordingsDatabase, which sorts rows into plain inserts, later deletes and log SQL, and has
// AppDatabaseFiles make the files. It then adds one audio file for each distinct Media/ path among
// the undeleted rows of both lists. Insert names no columns, so its values have to follow the
// column order of these two tables.
const char* const kRecordingTable =
    "CREATE TABLE ZRECORDING ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZITUNESPERSISTENTID INTEGER, "
    "ZLABELPRESET INTEGER, ZPENDINGRESTORE INTEGER, ZRECORDINGID INTEGER, ZSYNCED INTEGER, ZDATE TIMESTAMP, "
    "ZDURATION FLOAT, ZCUSTOMLABEL VARCHAR, ZPATH VARCHAR, ZUNIQUEID VARCHAR )";
const char* const kCloudRecordingTable =
    "CREATE TABLE ZCLOUDRECORDING ( Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZFLAGS INTEGER, "
    "ZDATE TIMESTAMP, ZDURATION FLOAT, ZCUSTOMLABEL VARCHAR, ZPATH VARCHAR, ZUNIQUEID VARCHAR )";

std::string Nullable(const std::string& text) { return text.empty() ? "NULL" : SqlText(text); }

// Date and duration go into the statement unquoted, so both must already be valid SQL numbers;
// label and path are quoted, or NULL when empty. Cloud row 2 gets the unique id
// 'recording-cloud-2', while row 2 of the other table gets 'recording-2', so the same key in both
// databases still gives different ids.
std::string Insert(const RecordingRow& row, bool cloud) {
    const std::string pk = std::to_string(row.pk);
    const std::string unique = SqlText("recording-" + std::string(cloud ? "cloud-" : "") + pk);
    if (cloud)
        return "INSERT INTO ZCLOUDRECORDING VALUES (" + pk + ", 1, 2, 0, " + row.date + ", " + row.duration + ", " +
               Nullable(row.label) + ", " + Nullable(row.path) + ", " + unique + ");";
    return "INSERT INTO ZRECORDING VALUES (" + pk + ", 1, 3, NULL, 0, 0, " + pk + ", 1, " + row.date + ", " +
           row.duration + ", " + Nullable(row.label) + ", " + Nullable(row.path) + ", " + unique + ");";
}

}  // namespace

std::string StoredRecordingPath(const std::string& name) { return "/var/mobile/Media/Recordings/" + name + ".m4a"; }

VoiceMemoPlan SampleVoiceMemos(int major) {
    VoiceMemoPlan plan;
    plan.recordings = {
        {1, "512733600.5", "12.5", "Lecture", StoredRecordingPath("20170401 100000"), false, false},
        {2, "512740800", "61", "", StoredRecordingPath("20170401 120000"), false, false},
        {3, "512700000", "33.75", "DELETED-MEMO-7d41", StoredRecordingPath("20170331 224000"), true, false},
    };
    // Cloud row 1 repeats the path of recording 1 on purpose. From major 12 the sample therefore
    // gives three audio files: 20170401 100000, 20170401 120000 and 20170402 100000.
    if (major >= 12)
        plan.cloud = {
            {1, "512733600.5", "12.5", "Lecture (synced)", StoredRecordingPath("20170401 100000"), false, false},
            {2, "512820000", "5", "Cloud only", StoredRecordingPath("20170402 100000"), false, false},
        };
    return plan;
}

AppDatabase RecordingsDatabase(const std::vector<RecordingRow>& rows, bool cloud) {
    AppStore store;
    store.domain = kVoiceMemoDomain;
    store.relativePath = cloud ? kCloudRecordingsPath : kRecordingsPath;
    store.schema = {cloud ? kCloudRecordingTable : kRecordingTable};
    store.entities = {{1, cloud ? "CloudRecording" : "Recording", cloud ? "ZCLOUDRECORDING" : "ZRECORDING"}};
    for (const RecordingRow& row : rows) {
        const std::string remove =
            std::string("DELETE FROM ") + (cloud ? "ZCLOUDRECORDING" : "ZRECORDING") + " WHERE Z_PK = " + std::to_string(row.pk);
        if (row.inLog) {
            // Log statements are joined into one script, so the delete needs its own semicolon. A
            // deleted log row is inserted and removed within the log SQL and never reaches
            // store.rows.
            store.walSql += Insert(row, cloud) + (row.deleted ? remove + ";" : "");
            continue;
        }
        store.rows.push_back(Insert(row, cloud));
        if (row.deleted) store.deleteAfter.push_back(remove);
    }
    return StoreDatabase(store);
}

bool VoiceMemoFiles(const VoiceMemoPlan& plan, std::vector<BackupFile>& files, std::string* error) {
    std::vector<BackupFile> databases;
    if (!AppDatabaseFiles(RecordingsDatabase(plan.recordings, false), databases, error)) return false;
    if (!plan.cloud.empty()) {
        std::vector<BackupFile> cloud;
        if (!AppDatabaseFiles(RecordingsDatabase(plan.cloud, true), cloud, error)) return false;
        databases.insert(plan.cloudFirst ? databases.begin() : databases.end(), cloud.begin(), cloud.end());
    }
    // Appending waits until both databases are built, so a failure leaves the caller's list
    // untouched.
    files.insert(files.end(), databases.begin(), databases.end());
    std::set<std::string> audio;
    for (const auto* rows : {&plan.recordings, &plan.cloud})
        for (const RecordingRow& row : *rows) {
            const size_t media = row.path.find("Media/");
            // The order of the tests matters: a deleted row leaves before its path enters the set,
            // so it cannot keep a live row with the same path from getting its file.
            // "/var/mobile/Media/Recordings/A.m4a" is cut to "Media/Recordings/A.m4a"; an empty
            // path has no "Media/" and is skipped.
            if (media == std::string::npos || row.deleted || !audio.insert(row.path.substr(media)).second) continue;
            BackupFile file;
            file.domain = kVoiceMemoDomain;
            file.relativePath = row.path.substr(media);
            file.content = "....ftypM4A audio of " + row.path;
            files.push_back(file);
        }
    return true;
}

}  // namespace backupgen
