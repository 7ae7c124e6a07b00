// Note bodies: inflating the blob in memory and reading the note's text and attachment runs from the
// message (see NoteBody.h).
#include "pim/NoteBody.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>

#include "Common/Log.h"
#include "Lib/protobuf/NoteZData.pb.h"
#include "ravelbox/NoteRecords.h"

namespace {

// Turns a stored note blob into text and attachment references on a CMemo. DecodeNoteBody inflates
// the blob into a string through InflateNoteBody and passes it to ParseNoteProto, which sets the
// text and sends each attribute run to ReadRun. The runs are searched as raw bytes for two field
// tags instead of being parsed as messages. Damaged input is not fatal: whatever could be inflated
// or parsed before the damage is used.
const char* const kSource = "MemoManager";
const char* const kTooLarge = "[Ravelbox] : note body inflates past %zu bytes, left empty";
const char* const kNotParsed = "[Ravelbox] : note body not parsed: %s";

const unsigned char kIdentifierTag[] = {0x0A, 0x24};  // field 1, length-delimited, 36 bytes
const unsigned char kTypeTag = 0x12;                   // field 2, length-delimited
// Must match the length byte of kIdentifierTag, 0x24 = 36.
const size_t kIdentifierLength = 36;

struct Kind {
    const char* contains;
    int kind;
};
// Matched as substrings in this order, the first hit deciding, so a longer identifier that
// contains one of these gets its kind too.
const Kind kKinds[] = {{"com.apple.quicktime-movie", 2}, {"com.apple.notes.table", 4}, {"public.url", 5}};

bool HasGzipMagic(const unsigned char* bytes, size_t length) {
    return length >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B;
}

// The attachment identifier and kind of one attribute run.
void ReadRun(const std::string& run, CMemo& note) {
    const size_t tag = run.find(reinterpret_cast<const char*>(kIdentifierTag), 0, sizeof kIdentifierTag);
    if (tag == std::string::npos) return;
    note.attachmentIds.push_back(run.substr(tag + sizeof kIdentifierTag, kIdentifierLength));
    const size_t type = run.find(static_cast<char>(kTypeTag), tag);
    // The length byte must exist before it is read; this also keeps start at or below run.size(),
    // which substr requires.
    if (type == std::string::npos || type + 1 >= run.size()) return;
    // Read as signed, so a byte of 128 or more turns negative and the rest of the run is taken.
    // Surplus bytes do not hide a kind, since kinds match by substring. A byte of 10 followed by
    // public.url gives exactly that text and kind 5.
    const int8_t length = static_cast<int8_t>(run[type + 1]);
    if (length >= 48) return;
    const size_t start = type + 2;
    const std::string identifier =
        length < 0 ? run.substr(start) : run.substr(start, static_cast<size_t>(length));
    note.attachmentKinds.push_back(NoteAttachmentKind(identifier));
}

}  // namespace

int NoteAttachmentKind(const std::string& typeIdentifier) {
    for (const Kind& k : kKinds)
        if (typeIdentifier.find(k.contains) != std::string::npos) return k.kind;
    return 0;
}

bool InflateNoteBody(const unsigned char* bytes, size_t length, std::string& out, size_t limit) {
    out.clear();
    if (!bytes || length == 0) return true;
    if (!HasGzipMagic(bytes, length)) {
        // Not compressed: the message itself.
        if (length > limit) return false;
        out.assign(reinterpret_cast<const char*>(bytes), length);
        return true;
    }
    z_stream stream;
    std::memset(&stream, 0, sizeof stream);
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer. If the setup
    // fails, out is empty and the result true, which the caller treats as an empty body.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return true;
    unsigned char block[16384];
    size_t at = 0;
    bool within = true;
    while (at < length) {
        // zlib counts its input in 32 bits; feed it in pieces.
        const size_t piece = length - at < (1u << 30) ? length - at : (1u << 30);
        stream.next_in = const_cast<unsigned char*>(bytes + at);
        stream.avail_in = static_cast<uInt>(piece);
        int rc = Z_OK;
        do {
            stream.next_out = block;
            stream.avail_out = sizeof block;
            rc = inflate(&stream, Z_NO_FLUSH);
            const size_t made = sizeof block - stream.avail_out;
            // Checked before the append, so out never grows beyond limit, however far a small blob
            // would expand.
            if (out.size() + made > limit) {
                within = false;
                break;
            }
            out.append(reinterpret_cast<const char*>(block), made);
        } while (rc == Z_OK && (stream.avail_in > 0 || stream.avail_out == 0));
        // Counts only what zlib consumed. In a 500-byte blob whose first member takes 300,
        // avail_in is 200 and at becomes 300, the start of the next member.
        at += piece - stream.avail_in;
        if (!within) break;
        if (rc == Z_STREAM_END) {
            // Another member may follow; anything else after a member is not read.
            if (!HasGzipMagic(bytes + at, length - at) || inflateReset(&stream) != Z_OK) break;
            continue;
        }
        if (rc != Z_OK) break;  // damaged, or cut short: what inflated stays
    }
    inflateEnd(&stream);
    // A body over the limit yields nothing, not a cut text.
    if (!within) out.clear();
    return within;
}

void DecodeNoteBody(int length, const unsigned char* bytes, CMemo& note) {
    if (!bytes || length <= 0) return;
    std::string inflated;
    try {
        if (!InflateNoteBody(bytes, static_cast<size_t>(length), inflated)) {
            WriteLog(kLogError, "CMemoManager::DecodeNoteBody", kSource, __LINE__, kTooLarge, kNoteBodyLimit);
            return;
        }
        if (inflated.empty()) return;
        // The cast to int cannot overflow, because the inflated size is at most kNoteBodyLimit,
        // 67108864 bytes.
        ParseNoteProto(reinterpret_cast<const unsigned char*>(inflated.data()), static_cast<int>(inflated.size()),
                       note);
    } catch (const std::exception& e) {
        WriteLog(kLogError, "CMemoManager::DecodeNoteBody", kSource, __LINE__, kNotParsed, e.what());
    }
}

std::string ParseNoteProto(const unsigned char* bytes, int length, CMemo& note) {
    if (!bytes || length <= 0) return std::string();
    note_nest_one document;
    // Unchecked: the fields read before a damaged part still count.
    document.ParseFromArray(bytes, length);
    // A message without the nested note leaves the record untouched.
    if (!document.has_nest_two() || !document.nest_two().has_note_three()) return std::string();
    const note_nest_three& body = document.nest_two().note_three();
    note.bodyText = body.nest_threes_note_data();
    // The text is replaced but the runs append to the attachment lists, so parsing into the same
    // note twice would double them.
    for (const std::string& run : body.nest_threes_note_unknow3()) ReadRun(run, note);
    return std::string();
}
