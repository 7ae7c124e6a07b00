// Bounded random-access reads of bytes from a database file or page: big-endian numbers and SQLite
// varints. Every read outside the view yields 0 (or a failed varint) instead of touching memory.
#pragma once

#include <cstddef>
#include <cstdint>

namespace deepsift {

class Bytes {
public:
    Bytes() = default;
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // True when [offset, offset + length) lies inside the view.
    bool has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }

    uint8_t u8(size_t offset) const { return offset < size_ ? data_[offset] : 0; }
    uint16_t u16(size_t offset) const { return has(offset, 2) ? static_cast<uint16_t>((data_[offset] << 8) | data_[offset + 1]) : 0; }
    uint32_t u32(size_t offset) const {
        if (!has(offset, 4)) return 0;
        return (uint32_t(data_[offset]) << 24) | (uint32_t(data_[offset + 1]) << 16) |
               (uint32_t(data_[offset + 2]) << 8) | uint32_t(data_[offset + 3]);
    }
    uint32_t u32le(size_t offset) const {
        if (!has(offset, 4)) return 0;
        return (uint32_t(data_[offset + 3]) << 24) | (uint32_t(data_[offset + 2]) << 16) |
               (uint32_t(data_[offset + 1]) << 8) | uint32_t(data_[offset]);
    }

    // A SQLite varint starting at offset and ending before limit (clamped to the view). Returns the
    // number of bytes it takes (1 to 9), or 0 when it does not fit.
    int varint(size_t offset, size_t limit, uint64_t* value) const {
        if (limit > size_) limit = size_;
        // Most varints read (lengths, serial types) take one byte.
        if (offset < limit && data_[offset] < 0x80) {
            *value = data_[offset];
            return 1;
        }
        uint64_t v = 0;
        for (int i = 0; i < 9; ++i) {
            size_t at = offset + static_cast<size_t>(i);
            if (at < offset || at >= limit) return 0;
            uint8_t b = data_[at];
            if (i == 8) {
                *value = (v << 8) | b;
                return 9;
            }
            v = (v << 7) | (b & 0x7f);
            if (!(b & 0x80)) {
                *value = v;
                return i + 1;
            }
        }
        return 0;
    }

    // A view of [offset, offset + length), empty when the range does not fit.
    Bytes sub(size_t offset, size_t length) const { return has(offset, length) ? Bytes(data_ + offset, length) : Bytes(); }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

// The number of bytes the varint encoding of v takes.
inline int VarintLength(uint64_t v) {
    if (v > 0x00ffffffffffffffULL) return 9;
    int n = 1;
    while (v >= 0x80) {
        v >>= 7;
        ++n;
    }
    return n;
}

}  // namespace deepsift
