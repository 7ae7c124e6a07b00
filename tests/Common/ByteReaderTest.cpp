// The careful byte reader: big-endian numbers, ranges, and clean failure past the end.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "Common/ByteReader.h"

TEST(ByteReader, ReadsBigEndianAndFailsCleanlyPastTheEnd) {
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0xFF};
    ByteReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.u8(), 0x01);
    EXPECT_EQ(r.u16(), 0x0203);
    EXPECT_EQ(r.u32(), 0x04050607u);
    EXPECT_EQ(r.be(3), 0x0809FFu);
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r.atEnd());
    EXPECT_EQ(r.u8(), 0);  // past the end: 0, reader failed, position kept
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(r.offset(), sizeof bytes);

    ByteReader s(bytes, sizeof bytes);
    EXPECT_EQ(s.u64(), 0x0102030405060708ull);
    EXPECT_EQ(s.u32(), 0u);  // only two bytes left: nothing read
    EXPECT_FALSE(s.ok());
    EXPECT_EQ(s.u8(), 0);    // a failed reader stays failed
    EXPECT_EQ(s.offset(), 8u);

    ByteReader le(bytes, sizeof bytes);
    EXPECT_EQ(le.u16le(), 0x0201);
    EXPECT_EQ(le.u32le(), 0x06050403u);
}

TEST(ByteReader, RangesAndOffsetsAreCheckedWithoutOverflow) {
    const uint8_t bytes[] = {'a', 'b', 'c', 'd'};
    const size_t huge = std::numeric_limits<size_t>::max();
    struct Case {
        size_t offset, length;
        bool fits;
    };
    for (const Case& c : {Case{0, 4, true}, Case{4, 0, true}, Case{3, 1, true}, Case{3, 2, false},
                          Case{5, 0, false}, Case{1, huge, false}, Case{huge, 2, false}}) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        ByteReader r(bytes, sizeof bytes);
        EXPECT_EQ(r.has(c.offset, c.length), c.fits);
        ByteReader sub = r.sub(c.offset, c.length);
        EXPECT_EQ(sub.ok(), c.fits);
        bool moved = r.seek(c.offset) && r.bytes(c.length) != nullptr;
        EXPECT_EQ(moved, c.fits);
    }
    ByteReader r(bytes, sizeof bytes);
    EXPECT_EQ(r.str(2), "ab");
    EXPECT_TRUE(r.skip(1));
    EXPECT_EQ(r.str(2), "");
    EXPECT_FALSE(r.ok());
    EXPECT_EQ(ByteReader(bytes, sizeof bytes).sub(1, 2).str(2), "bc");
    ByteReader w(bytes, sizeof bytes);
    for (size_t width : {size_t{0}, size_t{9}}) {
        EXPECT_EQ(w.be(width), 0u);
        EXPECT_FALSE(w.ok());
    }
    ByteReader none(nullptr, 10);  // a null buffer is empty
    EXPECT_EQ(none.size(), 0u);
    EXPECT_EQ(none.u8(), 0);
    EXPECT_FALSE(none.ok());
}
