// Binary property-list assembly (see PlistBytes.h).
#include "backupgen/PlistBytes.h"

#include <cstring>

namespace backupgen {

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
    if (count < 15) return std::string(1, static_cast<char>((kind << 4) | count));
    return std::string(1, static_cast<char>((kind << 4) | 0x0F)) + Int(static_cast<int64_t>(count));
}

std::string BplistBytes::Data(const std::string& bytes) { return Counted(0x4, bytes.size()) + bytes; }

std::string BplistBytes::Ascii(const std::string& text) { return Counted(0x5, text.size()) + text; }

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
        offsets.push_back(out.size());
        out += object;
    }
    uint64_t tableOffset = out.size();
    for (uint64_t offset : offsets) out += BigEndian(offset, offsetSize);
    out += std::string(6, '\0');
    out += static_cast<char>(offsetSize);
    out += static_cast<char>(refSize_);
    out += BigEndian(objects_.size(), 8);
    out += BigEndian(0, 8);
    out += BigEndian(tableOffset, 8);
    return out;
}

}  // namespace backupgen
