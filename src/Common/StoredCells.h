// The values SQLite stores in a record, read from the bytes of one cell: the one decoding every reader of
// recovered rows uses (a REAL's 8 bytes are SwapBytes64 of GeneralFunction.h). Lengths are checked first.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

// The bytes as one big-endian unsigned number (at most eight of them count).
inline uint64_t StoredBits(const unsigned char* data, int32_t length) {
    uint64_t bits = 0;
    for (int32_t i = 0; data && i < length; ++i) bits = bits << 8 | data[i];
    return bits;
}

// An integer as SQLite stores it: 1, 2, 4 or 8 big-endian bytes, two's complement; false for any
// other length.
inline bool StoredInteger(const unsigned char* data, int32_t length, int64_t* out) {
    if (!data || (length != 1 && length != 2 && length != 4 && length != 8)) return false;
    uint64_t bits = StoredBits(data, length);
    const unsigned width = static_cast<unsigned>(length) * 8;
    if (width < 64 && (bits >> (width - 1)) & 1) bits |= ~uint64_t{0} << width;
    *out = static_cast<int64_t>(bits);
    return true;
}

// A text up to its first NUL, never past the cell's length.
inline std::string StoredText(const unsigned char* data, int32_t length) {
    if (!data || length < 1) return std::string();
    const char* text = reinterpret_cast<const char*>(data);
    return std::string(text, strnlen(text, static_cast<size_t>(length)));
}
