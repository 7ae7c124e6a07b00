// The one careful reader of bytes from outside (binary property lists, Manifest.mbdb, keybags,
// database pages): big-endian numbers and byte ranges read from a bounded buffer. A read past the end
// yields 0 or null, reads nothing and leaves the reader failed (ok() false); later reads fail too, so a
// caller may read a whole record and check ok() once. Offsets and lengths are checked without
// overflow. The reader does not own the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class ByteReader {
public:
    ByteReader() = default;
    ByteReader(const void* data, size_t size)
        : data_(static_cast<const uint8_t*>(data)), size_(data ? size : 0) {}

    size_t size() const { return size_; }
    size_t offset() const { return pos_; }
    size_t remaining() const { return size_ - pos_; }
    bool ok() const { return ok_; }
    bool atEnd() const { return pos_ == size_; }
    const uint8_t* data() const { return data_; }

    // True when [offset, offset + length) lies inside the buffer.
    bool has(size_t offset, size_t length) const { return offset <= size_ && length <= size_ - offset; }
    bool canRead(size_t length) const { return ok_ && has(pos_, length); }

    bool seek(size_t offset) {
        if (!ok_ || offset > size_) return fail();
        pos_ = offset;
        return true;
    }
    bool skip(size_t length) {
        if (!canRead(length)) return fail();
        pos_ += length;
        return true;
    }

    uint8_t u8() { return static_cast<uint8_t>(be(1)); }
    uint16_t u16() { return static_cast<uint16_t>(be(2)); }
    uint32_t u32() { return static_cast<uint32_t>(be(4)); }
    uint64_t u64() { return be(8); }
    uint16_t u16le() { return static_cast<uint16_t>(le(2)); }
    uint32_t u32le() { return static_cast<uint32_t>(le(4)); }
    uint64_t u64le() { return le(8); }

    // A big-endian unsigned number of 1 to 8 bytes; any other width fails.
    uint64_t be(size_t width) {
        if (width == 0 || width > 8 || !canRead(width)) { fail(); return 0; }
        uint64_t v = 0;
        for (size_t i = 0; i < width; ++i) v = (v << 8) | data_[pos_ + i];
        pos_ += width;
        return v;
    }
    uint64_t le(size_t width) {
        if (width == 0 || width > 8 || !canRead(width)) { fail(); return 0; }
        uint64_t v = 0;
        for (size_t i = width; i > 0; --i) v = (v << 8) | data_[pos_ + i - 1];
        pos_ += width;
        return v;
    }

    // The next length bytes (null when fewer remain; a zero length gives a valid pointer).
    const uint8_t* bytes(size_t length) {
        if (!canRead(length)) { fail(); return nullptr; }
        const uint8_t* p = data_ + pos_;
        pos_ += length;
        return p;
    }
    std::string str(size_t length) {
        const uint8_t* p = bytes(length);
        return p ? std::string(reinterpret_cast<const char*>(p), length) : std::string();
    }

    // A reader over [offset, offset + length) of this buffer, positioned at its start; a failed
    // (empty) reader when the range does not fit. This reader is not moved.
    ByteReader sub(size_t offset, size_t length) const {
        if (!has(offset, length)) { ByteReader r; r.ok_ = false; return r; }
        return ByteReader(data_ + offset, length);
    }

    bool fail() { ok_ = false; return false; }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t pos_ = 0;
    bool ok_ = true;
};
