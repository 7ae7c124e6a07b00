// Hand-assembled binary property lists ("bplist00"), byte by byte, for tests and fuzz seeds that need
// exact control over markers, widths, references, the offset table and the trailer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backupgen {

class BplistBytes {
public:
    explicit BplistBytes(int refSize = 1) : refSize_(refSize) {}

    // Appends an encoded object; the result is its index (object 0 is the root).
    uint64_t Add(const std::string& encoded);
    // Replaces an object added earlier (a container written once its children have indexes).
    void Set(uint64_t index, const std::string& encoded) { objects_.at(index) = encoded; }

    // Encoded objects.
    static std::string Int(int64_t value);          // smallest of 1, 2, 4 (unsigned) or 8 bytes
    static std::string Real(double value);          // 8 bytes
    static std::string Real32(float value);         // 4 bytes
    static std::string Date(double sinceApple2001); // 8-byte double
    static std::string Bool(bool value);
    static std::string Data(const std::string& bytes);
    static std::string Ascii(const std::string& text);
    static std::string Utf16(const std::u16string& text);
    static std::string Raw(const std::string& bytes) { return bytes; }
    std::string Array(const std::vector<uint64_t>& refs) const;
    std::string Dict(const std::vector<uint64_t>& keys, const std::vector<uint64_t>& values) const;

    // The whole list: header, objects, offset table (entries of offsetSize bytes) and trailer.
    std::string Build(int offsetSize = 1) const;

    // Marker with a count: the low nibble, or 0xF and an integer object for counts from 15.
    static std::string Counted(uint8_t kind, uint64_t count);
    static std::string BigEndian(uint64_t value, int width);

private:
    int refSize_;
    std::vector<std::string> objects_;
};

// A list of count arrays, each the only element of the one around it, deeper than any reader's stack
// should go: in the binary form (4-byte offsets and references) and in XML.
std::string NestedBinaryArrays(uint32_t count);
std::string NestedXmlArrays(size_t count);

}  // namespace backupgen
