// The notes databases as the device keeps them: notes.sqlite (iOS 8 and before: ZNOTE, ZNOTEBODY with
// HTML bodies), NoteStore.sqlite of iOS 9 (no real schema at hand: the columns its readers name at the
// positions they read, fillers between) and of iOS 10 on (the real CREATE texts of an iOS 17 store),
// each a Core Data store in WAL mode; note bodies as the device writes them (the message gzip-compressed
// by our own writer); the notes domain's attachment files.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "backupgen/AppStore.h"

namespace backupgen {

// One attribute run of a body: a paragraph style, then (when identifier is set) the attachment's
// identifier and type identifier.
struct NoteBodyRun {
    std::string identifier;
    std::string typeIdentifier;
};

// The note message (document 2, note 3, text 2, runs 5), not compressed.
std::string NoteBodyMessage(const std::string& text, const std::vector<NoteBodyRun>& runs = {});
// The same with each run's bytes as given (to make runs the device never writes).
std::string NoteBodyRawMessage(const std::string& text, const std::vector<std::string>& runs);
// gzip of the bytes (one member), as the device compresses a body.
std::string Gzip(const std::string& bytes);
// A body blob: the compressed message.
std::string NoteBody(const std::string& text, const std::vector<NoteBodyRun>& runs = {});
// Bytes as an SQL blob literal X'..'.
std::string SqlBlob(const std::string& bytes);
// Text as an SQL string literal, quotes doubled.
std::string SqlText(const std::string& text);

// "INSERT INTO table (c1, c2) VALUES (v1, v2)" of column / SQL value pairs.
std::string InsertRow(const std::string& table, const std::vector<std::pair<std::string, std::string>>& values);

// notes.sqlite at HomeDomain Library/Notes/notes.sqlite, its tables only.
AppStore OldNotesStore();

// NoteStore.sqlite of iOS 9 at AppDomainGroup-group.com.apple.notes: ZICCLOUDSYNCINGOBJECT (ZNOTEDATA at
// 31, ZMODIFICATIONDATE1 at 51, ZCREATIONDATE at 56, ZTITLE1 at 76), ZICNOTEDATA, Z_4PREVIEWIMAGES.
AppStore NoteStoreIos9();

// The entity numbers of a NoteStore.sqlite of iOS 10 on.
enum class NoteEntityNumbers {
    Usual,  // attachments 4, previews 5, notes 9
    Ios17,  // the real iOS 17 store's: ICAttachment 4, ICAttachmentPreviewImage 5, ICNote 11
};
// NoteStore.sqlite on the iOS 17 CREATE texts; creationDate3 false leaves ZCREATIONDATE3 out of its table.
AppStore NoteStoreIos10(NoteEntityNumbers numbers, bool creationDate3 = true);
// The CREATE texts NoteStoreIos10 takes from the real store (ZICCLOUDSTATE, ZICCLOUDSYNCINGOBJECT,
// ZICNOTEDATA and their indexes).
const std::vector<std::string>& Ios17NoteStoreSchema();

// A file of the notes domain (an attachment's media or preview file).
BackupFile NotesDomainFile(const std::string& relativePath, const std::string& content);

// ---- Samples ----
// Identifiers and texts of the samples, for the tests that read them back.
inline const std::string kSampleTableId = "7D4E3C2B-1A09-4F8E-9D7C-6B5A49382716";
inline const std::string kSamplePictureId = "8E5F4D3C-2B1A-4091-8E7D-5C4B3A291807";
inline const std::string kSampleMediaId = "9F605E4D-3C2B-41A2-9F8E-4D3C2B1A0918";
inline const std::string kSamplePreviewId = "A0716F5E-4D3C-42B3-A09F-3E2D1C0B1A29";
inline const std::string kSampleLinkId = "B1827061-5E4D-43C4-B1A0-2F1E0D1C2B3A";
inline const std::string kSampleDeletedMarker = "notes-deleted-marker";
inline const std::string kSampleMarkedMarker = "notes-marked-marker";

// notes.sqlite with two notes and a deleted one (its title in free space, its body row still there).
AppStore SampleOldNotes();
// NoteStore.sqlite of iOS 9: a note with a picture (media file and preview), one marked for deletion,
// one deleted (its object row; the body row stays).
AppStore SampleNoteStore9();
// NoteStore.sqlite of iOS 10 on: a note with a table and a picture, one with a web link, one marked for
// deletion, a deleted note (its object row) and a deleted body no object names; with the real iOS 17 numbers the notes are
// entity 11 and dated only by ZCREATIONDATE3.
AppStore SampleNoteStore10(NoteEntityNumbers numbers);
// The sample's notes databases and attachment files as a backup of that version holds them: iOS 8 and
// before notes.sqlite, 9 both databases, from 10 NoteStore.sqlite (from 17 with the iOS 17 numbers).
bool SampleNoteFiles(const std::string& productVersion, std::vector<BackupFile>& files, std::string* error = nullptr);

}  // namespace backupgen
