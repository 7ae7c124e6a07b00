// The notes manager's records: a note with its body and its attachment records, each attachment with
// its preview images. The manager makes every record and owns it until its Release (an attachment
// belongs to its note, or to the manager's list of attachments with previews); the host reads the
// fields directly, so their order and types are fixed.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

// A preview image of an attachment.
struct NotePreview {
    int32_t key = 0;       // Z_PK of the preview's row
    std::string fileName;  // the preview row's ZIDENTIFIER + ".png"
};

struct CMemoAttachment {
    int32_t kind = 8;           // 8 until known; then 0 other, 2 movie, 4 table, 5 web link
    std::wstring filePath;      // the attachment's file in the backup, or its working copy
    std::wstring previewPath;   // its media or preview file
    std::string fileName;       // the preview file's name
    int32_t fileSize = 0;       // bytes
    std::string identifier;     // the object's ZIDENTIFIER, or a name made from it
    bool deletedFlag = false;   // never set
    int32_t previewKey = 0;     // Z_PK of the first preview image, or the linked ZATTACHMENT1 / ZMEDIA
    double modificationDate = 0.0;  // the stored value as a number, no epoch change
    int32_t primaryKey = 0;     // the object's Z_PK
    std::vector<int32_t> previewKeys;  // Z_PK of further rows that name the attachment
    std::vector<NotePreview> previews;
};

struct CMemo {
    CMemo() = default;
    ~CMemo() {
        for (CMemoAttachment* attachment : attachments) delete attachment;
        std::free(bodyData);
    }
    CMemo(const CMemo&) = delete;
    CMemo& operator=(const CMemo&) = delete;

    std::vector<CMemoAttachment*> attachments;  // owned by the note
    std::string title;
    std::string bodyText;            // plain text (NoteStore.sqlite) or HTML (notes.sqlite)
    unsigned char* bodyData = nullptr;  // the note's copy of its compressed body (malloc); owned
    int32_t bodyDataLength = 0;
    int64_t creationDate = 0;        // seconds since 2001-01-01
    int64_t modificationDate = 0;
    int32_t markedForDeletion = 0;   // ZMARKEDFORDELETION; 1 for a note restored from free space
    int32_t primaryKey = 0;          // Z_PK; 0 for a note restored from free space
    bool deletedFlag = false;        // never set: restored notes are marked by markedForDeletion
    std::string author;              // notes.sqlite only
    std::vector<std::string> attachmentIds;  // from the body, in run order
    std::vector<int32_t> attachmentKinds;    // from the body; may be shorter than attachmentIds
};
