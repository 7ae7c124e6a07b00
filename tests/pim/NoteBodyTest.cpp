// Note bodies: what the decoder makes of compressed and plain messages, of runs with and without their
// tags, of several gzip members and of a body that would inflate without end.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "backupgen/Notes.h"
#include "pim/NoteBody.h"
#include "ravelbox/NoteRecords.h"

namespace {

using backupgen::NoteBody;
using backupgen::NoteBodyMessage;
using backupgen::NoteBodyRawMessage;

// Both identifiers are 36 characters long, which is the length byte 0x24 that IdTag writes in
// front of them.
const std::string kId1 = "0A1B2C3D-0000-4000-8000-000000000001";
const std::string kId2 = "0A1B2C3D-0000-4000-8000-000000000002";

// The blob is handed over as a bare pointer and a length, so NUL bytes inside it count like the
// others.
void Decode(const std::string& blob, CMemo& note) {
    DecodeNoteBody(static_cast<int>(blob.size()), reinterpret_cast<const unsigned char*>(blob.data()), note);
}

// A run as the device writes one: its length, a paragraph style (its own 0x12), then the tail given.
std::string StyledRun(const std::string& tail) { return std::string("\x08\x01\x12\x02\x08\x00", 6) + tail; }
// The length byte is fixed at 0x24 whatever is passed in. A shorter identifier therefore declares
// more than the run holds, which is how the case of the cut identifier is made.
std::string IdTag(const std::string& id) { return std::string("\x0A\x24", 2) + id; }

// gzip of n zero bytes, made a block at a time.
std::string GzipZeros(size_t n) {
    z_stream stream;
    // zlib reads zalloc, zfree and opaque during the init call; zeroed, they select its own
    // allocator.
    std::memset(&stream, 0, sizeof stream);
    // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
    // wrapper.
    deflateInit2(&stream, 9, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
    std::vector<unsigned char> zeros(1 << 20, 0);
    std::string out;
    unsigned char buffer[1 << 16];
    // The loop is left only after a pass with Z_FINISH, so n = 0 still makes one pass and gives a
    // complete gzip of nothing.
    for (size_t done = 0;;) {
        const size_t piece = std::min(zeros.size(), n - done);
        stream.next_in = zeros.data();
        stream.avail_in = static_cast<uInt>(piece);
        done += piece;
        // The last piece carries Z_FINISH itself. With n = 4096 the first piece is 4096 bytes,
        // done equals n at once and a single pass ends the stream.
        const int flush = done == n ? Z_FINISH : Z_NO_FLUSH;
        // A completely filled buffer may mean that more output is waiting, so deflate is called
        // again until it leaves room. Stopping earlier would lose output and overwrite input not
        // yet consumed.
        do {
            stream.next_out = buffer;
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - stream.avail_out);
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH) break;
    }
    deflateEnd(&stream);
    return out;
}

// Identifiers and kinds are compared as separate lists because they may differ in length: a run
// can give an identifier without a kind.
TEST(NoteBody, TextAndRunsOfTheBody) {
    struct Case {
        const char* what;
        std::string blob;
        std::string text;
        std::vector<std::string> ids;
        std::vector<int32_t> kinds;
    };
    const std::string message = NoteBodyMessage("abc");
    // The type of the second run ends in ".v2" and still has to come out as kind 4, so the table
    // type is not matched as a whole string.
    const std::string twoRuns = NoteBodyMessage(
        "two", {{kId1, "public.jpeg"}, {kId2, "com.apple.notes.table.v2"}});
    // The length byte after 0x12 decides the kind. 0x30 (48) is refused and adds none; 0x80 is
    // accepted, takes the rest of the run, and "public.url" is found behind "xx ". 0x20 (32)
    // reaches past the run's end, so the type is cut to "public.u", which matches no known type
    // and gives 0. The 0x12 of a paragraph style stands before the identifier and must not be
    // taken for the type's.
    const Case cases[] = {
        {"gzip, no runs", NoteBody("abc"), "abc", {}, {}},
        {"not compressed", message, "abc", {}, {}},
        {"runs in order, a suffixed table", backupgen::Gzip(twoRuns), "two", {kId1, kId2}, {0, 4}},
        {"kinds", NoteBody("k", {{kId1, "com.apple.quicktime-movie"}, {kId2, "public.url"}}), "k", {kId1, kId2}, {2, 5}},
        {"a run without the identifier tag", backupgen::Gzip(NoteBodyRawMessage("r", {StyledRun("")})), "r", {}, {}},
        {"no 0x12 after the tag", backupgen::Gzip(NoteBodyRawMessage("r", {IdTag(kId1)})), "r", {kId1}, {}},
        {"0x12 the run's last byte", backupgen::Gzip(NoteBodyRawMessage("r", {IdTag(kId1) + "\x12"})), "r", {kId1}, {}},
        {"type length 48", backupgen::Gzip(NoteBodyRawMessage("r", {IdTag(kId1) + "\x12\x30public.url"})), "r", {kId1}, {}},
        {"type length 0x80: the rest of the run",
         backupgen::Gzip(NoteBodyRawMessage("r", {StyledRun(IdTag(kId1) + "\x12\x80" "xx public.url")})), "r", {kId1}, {5}},
        {"type cut by the run's end", backupgen::Gzip(NoteBodyRawMessage("r", {IdTag(kId1) + "\x12\x20public.u"})), "r",
         {kId1}, {0}},
        {"an identifier cut by the run's end", backupgen::Gzip(NoteBodyRawMessage("r", {IdTag(kId1.substr(0, 10))})), "r",
         {kId1.substr(0, 10)}, {}},
        {"two gzip members", backupgen::Gzip(twoRuns.substr(0, 20)) + backupgen::Gzip(twoRuns.substr(20)), "two",
         {kId1, kId2}, {0, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh note for each case, so that lists filled by one case cannot reach the next.
        CMemo note;
        Decode(c.blob, note);
        EXPECT_EQ(note.bodyText, c.text);
        EXPECT_EQ(note.attachmentIds, c.ids);
        EXPECT_EQ(note.attachmentKinds, c.kinds);
    }
}

TEST(NoteBody, BlobsThatHoldNoNoteLeaveItUnchanged) {
    struct Case {
        const char* what;
        std::string blob;
    };
    // The lengths are given explicitly because a literal would otherwise end at its first NUL: the
    // damaged gzip would shrink from 16 bytes to 3.
    const Case cases[] = {
        {"empty", std::string()},
        {"no container", std::string("\x08\x01", 2)},
        {"a container without the note", std::string("\x12\x02\x08\x01", 4)},
        {"gzip of nothing", backupgen::Gzip(std::string())},
        {"damaged gzip", std::string("\x1F\x8B\x08\x00garbage here", 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CMemo note;
        // Values set beforehand show that a failed decode neither clears nor overwrites the note;
        // an empty note could not tell the difference.
        note.bodyText = "kept";
        note.attachmentIds = {"kept"};
        DecodeNoteBody(static_cast<int>(c.blob.size()), reinterpret_cast<const unsigned char*>(c.blob.data()), note);
        EXPECT_EQ(note.bodyText, "kept");
        EXPECT_EQ(note.attachmentIds.size(), 1u);
    }
    CMemo note;
    note.bodyText = "kept";
    // A null pointer must be caught even though the length claims ten bytes.
    DecodeNoteBody(10, nullptr, note);
    EXPECT_EQ(note.bodyText, "kept");
}

TEST(NoteBody, FieldsBeforeADamagedPartCount) {
    // The note's text, then a run whose length runs past the end of the message.
    std::string message = NoteBodyMessage("before the cut", {{kId1, "public.url"}});
    // The message is not compressed, so the cut hits its last fields directly while the lengths
    // written earlier keep their old values. The text lies before the cut and must survive.
    message.resize(message.size() - 5);
    CMemo note;
    Decode(message, note);
    EXPECT_EQ(note.bodyText, "before the cut");
}

TEST(NoteBody, ABodyThatWouldInflatePastTheLimitStaysEmpty) {
    // One MiB more than the decoder's limit, so inflating has to stop before the stream ends.
    const std::string bomb = GzipZeros(kNoteBodyLimit + (1u << 20));
    // The compressed blob stays small, so it is the size of the output and not of the input that
    // makes the decoder give up.
    ASSERT_LT(bomb.size(), 200000u);
    CMemo note;
    DecodeNoteBody(static_cast<int>(bomb.size()), reinterpret_cast<const unsigned char*>(bomb.data()), note);
    EXPECT_TRUE(note.bodyText.empty());
    std::string out;
    // The caller's own limit of 4096 is enforced too, and on failure no partly inflated bytes are
    // left in out.
    EXPECT_FALSE(InflateNoteBody(reinterpret_cast<const unsigned char*>(bomb.data()), bomb.size(), out, 4096));
    EXPECT_TRUE(out.empty());
    // Within the limit the same kind of stream inflates whole.
    const std::string small = GzipZeros(4096);
    // 4096 bytes against a limit of 4096: the limit is inclusive.
    EXPECT_TRUE(InflateNoteBody(reinterpret_cast<const unsigned char*>(small.data()), small.size(), out, 4096));
    EXPECT_EQ(out.size(), 4096u);
}

}  // namespace
