// Voice memos as the phone keeps them (MediaDomain): Recordings.db, a Core Data store whose ZRECORDING
// rows name their audio file by the path the device stores ("/var/mobile/Media/Recordings/..."), from
// iOS 12 CloudRecordings.db beside it (ZCLOUDRECORDING), and the .m4a files at Media/Recordings/. WAL
// mode, recordings deleted afterwards with secure_delete off, recordings only in the indexed log.
#pragma once

#include <string>
#include <vector>

#include "backupgen/AppDb.h"

namespace backupgen {

inline const char* const kVoiceMemoDomain = "MediaDomain";
inline const char* const kRecordingsPath = "Media/Recordings/Recordings.db";
inline const char* const kCloudRecordingsPath = "Media/Recordings/CloudRecordings.db";

struct RecordingRow {
    int pk = 0;
    std::string date;      // ZDATE, seconds since 2001 as an SQL number
    std::string duration;  // ZDURATION, seconds as an SQL number
    std::string label;     // ZCUSTOMLABEL; "" for NULL
    std::string path;      // ZPATH as stored; "" for NULL
    bool deleted = false;
    bool inLog = false;
};

struct VoiceMemoPlan {
    std::vector<RecordingRow> recordings;  // Recordings.db
    std::vector<RecordingRow> cloud;       // CloudRecordings.db; empty: none in the backup
    bool cloudFirst = true;  // the index lists CloudRecordings.db before Recordings.db, as "Cloud" sorts first
};

// Two recordings and a deleted one (its label a marker, a fractional duration); from iOS 12 also
// CloudRecordings.db with the first recording again and one of its own.
VoiceMemoPlan SampleVoiceMemos(int major);
// The stored path of a recording made at that moment: "/var/mobile/Media/Recordings/NAME.m4a".
std::string StoredRecordingPath(const std::string& name);

AppDatabase RecordingsDatabase(const std::vector<RecordingRow>& rows, bool cloud);
// The databases (with their logs) and an audio file for each stored path under Media/. Appended.
bool VoiceMemoFiles(const VoiceMemoPlan& plan, std::vector<BackupFile>& files, std::string* error = nullptr);

}  // namespace backupgen
