// Binary property-list assembly (see PlistBytes.h).
#include "backupgen/PlistBytes.h"

#include <cstring>

namespace backupgen {

// Assembles binary property lists in memory: the encoders turn a value into a marker and
// big-endian bytes, Add stores the results in order, and Build puts them behind the header and
// works out the offset table. Containers hold only indexes, so a parent's final bytes need its
// children's indexes; the root must be object 0, so it is added first and filled in later through
// Set. BigEndian fills from the last byte back and drops what exceeds the width: 0x1234 gives 12
// 34 in two bytes, 34 in one.
std::string BplistBytes::BigEndian(uint64_t value, int width) {
    std::string out(static_cast<size_t>(width), '\0');
    for (int i = width - 1; i >= 0; --i) {
        out[static_cast<size_t>(i)] = static_cast<char>(value & 0xFF);
        value >>= 8;
    }
    return out;
}

uint64_t BplistBytes::Add(const std::string& encoded) {
    objects_.push_back(encoded);
    return objects_.size() - 1;
}

std::string BplistBytes::Int(int64_t value) {
    uint64_t u = static_cast<uint64_t>(value);
    // The short forms are unsigned, so a negative value must take the 8-byte form: 255 gives 10
    // FF, 256 gives 11 01 00, and -1 gives 13 with eight FF bytes.
    if (value >= 0 && u <= 0xFF) return "\x10" + BigEndian(u, 1);
    if (value >= 0 && u <= 0xFFFF) return "\x11" + BigEndian(u, 2);
    if (value >= 0 && u <= 0xFFFFFFFFu) return "\x12" + BigEndian(u, 4);
    return "\x13" + BigEndian(u, 8);
}

std::string BplistBytes::Real(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return "\x23" + BigEndian(bits, 8);
}

std::string BplistBytes::Real32(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return "\x22" + BigEndian(bits, 4);
}

std::string BplistBytes::Date(double sinceApple2001) {
    uint64_t bits;
    std::memcpy(&bits, &sinceApple2001, sizeof bits);
    return "\x33" + BigEndian(bits, 8);
}

std::string BplistBytes::Bool(bool value) { return value ? "\x09" : "\x08"; }

std::string BplistBytes::Counted(uint8_t kind, uint64_t count) {
    // A low nibble of F announces a separate count, so 14 is the last count that fits: 14 data
    // bytes start with 4E, 15 with 4F 10 0F.
    if (count < 15) return std::string(1, static_cast<char>((kind << 4) | count));
    return std::string(1, static_cast<char>((kind << 4) | 0x0F)) + Int(static_cast<int64_t>(count));
}

std::string BplistBytes::Data(const std::string& bytes) { return Counted(0x4, bytes.size()) + bytes; }

std::string BplistBytes::Ascii(const std::string& text) { return Counted(0x5, text.size()) + text; }

// The count is in 16-bit units, not bytes, so a surrogate pair counts as two.
std::string BplistBytes::Utf16(const std::u16string& text) {
    std::string out = Counted(0x6, text.size());
    for (char16_t unit : text) out += BigEndian(unit, 2);
    return out;
}

std::string BplistBytes::Array(const std::vector<uint64_t>& refs) const {
    std::string out = Counted(0xA, refs.size());
    for (uint64_t ref : refs) out += BigEndian(ref, refSize_);
    return out;
}

// The count comes from keys alone, so both vectors must have the same length; all key references
// precede the value references.
std::string BplistBytes::Dict(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) const {
    std::string out = Counted(0xD, keys.size());
    for (uint64_t ref : keys) out += BigEndian(ref, refSize_);
    for (uint64_t ref : values) out += BigEndian(ref, refSize_);
    return out;
}

std::string BplistBytes::Build(int offsetSize) const {
    std::string out = "bplist00";
    std::vector<uint64_t> offsets;
    for (const std::string& object : objects_) {
        // Offsets run from the start of the header, so object 0 is at 8. The largest one must fit
        // offsetSize: with one byte, objects must start below 256.
        offsets.push_back(out.size());
        out += object;
    }
    uint64_t tableOffset = out.size();
    for (uint64_t offset : offsets) out += BigEndian(offset, offsetSize);
    // The trailer is 32 bytes, and readers locate it from the end, so nothing may follow it.
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize_);
    out += BigEndian(objects_.size(), 8);
    out += BigEndian(0, 8);
    out += BigEndian(tableOffset, 8);
    return out;
}

std::string NestedBinaryArrays(uint32_t count) {
    std::string bytes = "bplist00";
    std::string table;
    table.reserve(static_cast<size_t>(count) * 4);
    for (uint32_t i = 0; i < count; ++i) {
        // The offset is taken before the object is appended. With count 3 the arrays start at 8,
        // 13 and 18, five bytes each but the one-byte last, and the table starts at 19.
        table += BplistBytes::BigEndian(bytes.size(), 4);
        // Object i is an array that holds object i + 1; the last one is empty.
        bytes += i + 1 < count ? "\xA1" + BplistBytes::BigEndian(i + 1, 4) : std::string("\xA0");
    }
    const size_t tableOffset = bytes.size();
    bytes += table;
    std::string trailer(6, '\0');
    trailer += '\x04';  // offset size
    trailer += '\x04';  // reference size
    trailer += BplistBytes::BigEndian(count, 8);
    trailer += BplistBytes::BigEndian(0, 8);  // top object
    trailer += BplistBytes::BigEndian(tableOffset, 8);
    return bytes + trailer;
}

std::string NestedXmlArrays(size_t count) {
    std::string text = "<?xml version=\"1.0\"?><plist version=\"1.0\">";
    // 15 is the length of one opening and one closing array tag, 8 that of the closing plist tag.
    text.reserve(text.size() + count * 15 + 8);
    for (size_t i = 0; i < count; ++i) text += "<array>";
    for (size_t i = 0; i < count; ++i) text += "</array>";
    return text + "</plist>";
}

}  // namespace backupgen
