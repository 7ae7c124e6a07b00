// A note body of NoteStore.sqlite: a gzip-compressed message (or the message itself) holding the note's
// text and, in its attribute runs, the identifiers and type identifiers of its attachments. Inflated in
// memory, at most kNoteBodyLimit bytes, so two loads never share a working file.
#pragma once

#include <cstddef>
#include <string>

struct CMemo;

// The most a body may inflate to; a larger one leaves the note's body empty.
constexpr size_t kNoteBodyLimit = 64u << 20;

// Fills the note's bodyText, attachmentIds and attachmentKinds from the blob when it inflates to at
// least one byte; leaves the note unchanged otherwise. A blob without the gzip magic is parsed as it
// is; concatenated gzip members are read one after the other.
void DecodeNoteBody(int length, const unsigned char* bytes, CMemo& note);

// Parses the inflated message into the note (fields read before a parse error count); always empty.
std::string ParseNoteProto(const unsigned char* bytes, int length, CMemo& note);

// The inflated bytes of a blob (passed through when it has no gzip magic); false when it would pass
// limit bytes. What inflated before a damaged or cut stream stays in out.
bool InflateNoteBody(const unsigned char* bytes, size_t length, std::string& out, size_t limit = kNoteBodyLimit);

// The kind of an attachment type identifier: 2 movie, 4 table, 5 web link, 0 anything else.
int NoteAttachmentKind(const std::string& typeIdentifier);
