// The property-list reader: binary lists through one bounds-checked reader, XML through pugixml.
// A list's bytes are untrusted: every offset, count and width is checked without overflow, nesting
// is limited (a list that refers to itself fails instead of exhausting the stack), and the values a
// list may produce through shared references are bounded, so a small hostile list cannot expand into
// an unbounded tree.
#include "Common/Plist.h"

#include <pugixml.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include "Common/ByteReader.h"
#include "Win32Compat.h"

namespace {

// Failure texts.
const char kEmptyData[] = "Plist: Empty plist data";
const char kXmlParseError[] = "Plist: XML parsed with error ";
const char kXmlKeyExpected[] = "Plist: XML dictionary key expected but not found";
const char kXmlValueExpected[] = "Plist: XML dictionary value expected for key ";
const char kXmlValueNotFound[] = "but not found";
const char kXmlValueIsKey[] = "but found another key node";
const char kXmlUnknownNode[] = "Plist: XML unknown node type ";
const char kNotSupported[] = "This type is not supported";
const char kKeyNotString[] = "Error parsing dictionary.  Key can't be parsed as a string";
const char kNullByte[] = "Plist: null byte encountered, unsure how to parse";
const char kFillByte[] = "Plist: fill byte encountered, unsure how to parse";
const char kUnknownHeader[] = "Plist: unknown header ";
const char kOutOfBounds[] = "Out of bounds getRange";
const char kDateInvalid[] = "Plist::Date::set() date invalid";
const char kTooDeep[] = "Plist: nesting too deep";
const char kTooLarge[] = "Plist: too many values";

using Dict = std::map<std::string, boost::any>;
using Array = std::vector<boost::any>;

constexpr uint64_t kMaxTableOffset = 0x3200000;  // beyond this the list is not read at all
constexpr size_t kMaxObjectArea = 0x300000;      // a larger object area is taken as empty
constexpr uint64_t kMaxRange = 0x300000;         // a longer range reads as empty
constexpr uint64_t kMaxDataRange = 0x3200000;    // ... except for data objects
constexpr int64_t kAppleEpoch = 978307200;       // 2001-01-01 in Unix time
constexpr int kMaxDepth = 256;
// Bounds on what shared references may multiply a list into: far above any real list.
constexpr size_t kMaxValues = size_t{1} << 20;
constexpr uint64_t kMaxBytes = uint64_t{1} << 27;

[[noreturn]] void Fail(const std::string& what) { throw Plist::Error(what); }

// Big-endian unsigned number of any width; wider than 8 bytes keeps the low-order bytes.
uint64_t LowOrder(const uint8_t* p, size_t width) {
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v = (v << 8) | p[i];
    return v;
}

// Seconds since 2001 as a double, to whole seconds since 1970, cut toward zero. Values that no
// 64-bit count of seconds can hold are pinned to its ends (NaN to the 2001 epoch itself).
int64_t AppleSecondsToUnix(double seconds) {
    if (std::isnan(seconds)) return kAppleEpoch;
    double t = std::trunc(seconds + static_cast<double>(kAppleEpoch));
    if (t >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
    if (t <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(t);
}

class BinaryReader {
public:
    BinaryReader(ByteReader area, ByteReader table, size_t offsetSize, size_t refSize)
        : area_(area), table_(table), offsetSize_(offsetSize), refSize_(refSize) {}

    boost::any Object(uint64_t index) {
        if (++values_ > kMaxValues) Fail(kTooLarge);
        if (depth_ > kMaxDepth) Fail(kTooDeep);
        uint64_t offset = 0;
        if (!OffsetOf(index, &offset) || offset >= area_.size()) return Array();
        return ObjectAt(static_cast<size_t>(offset));
    }

private:
    // False when the index lies beyond the offset table; a partial last entry raises.
    bool OffsetOf(uint64_t index, uint64_t* offset) {
        size_t size = table_.size();
        uint64_t pos = 0;
        if (offsetSize_ > 0) {
            if (index >= size / offsetSize_ + 1) return false;
            pos = index * offsetSize_;
        }
        if (pos >= size) return false;
        if (!table_.has(static_cast<size_t>(pos), offsetSize_)) Fail(kOutOfBounds);
        *offset = LowOrder(table_.data() + pos, offsetSize_) & 0xFFFFFFFFu;
        return true;
    }

    // The bytes [start, start + length) of the object area; null (read as empty) when the range is
    // longer than limit; raises when it ends beyond the area.
    const uint8_t* Range(uint64_t start, uint64_t length, uint64_t limit = kMaxRange) {
        if (length > limit) return nullptr;
        if (start > area_.size() || !area_.has(static_cast<size_t>(start), static_cast<size_t>(length))) {
            Fail(kOutOfBounds);
        }
        return area_.data() + start;
    }

    uint64_t Number(uint64_t start, uint64_t width) {
        const uint8_t* p = Range(start, width);
        if (!p) Fail(kOutOfBounds);
        return LowOrder(p, static_cast<size_t>(width));
    }

    // Object reference i of a list that starts at start.
    uint64_t Ref(uint64_t start, uint64_t i) {
        uint64_t at = 0;
        if (__builtin_mul_overflow(i, refSize_, &at) || __builtin_add_overflow(at, start, &at)) Fail(kOutOfBounds);
        return Number(at, refSize_);
    }

    void Spend(uint64_t bytes) {
        bytes_ += bytes;
        if (bytes_ > kMaxBytes) Fail(kTooLarge);
    }

    boost::any ObjectAt(size_t offset) {
        const uint8_t marker = *Range(offset, 1);
        const unsigned kind = marker >> 4;
        const unsigned low = marker & 0x0F;
        switch (kind) {
        case 0x0:
            if (marker == 0x08) return false;
            if (marker == 0x09) return true;
            if (marker == 0x00) Fail(kNullByte);
            if (marker == 0x0F) Fail(kFillByte);
            Fail(std::string(kUnknownHeader) + static_cast<char>(marker));
        case 0x1: {
            uint64_t width = uint64_t{1} << low;
            return static_cast<int64_t>(Number(offset + 1, width));  // 8 bytes: two's complement
        }
        case 0x2: {
            if (low == 3) {
                uint64_t bits = Number(offset + 1, 8);
                double d;
                std::memcpy(&d, &bits, sizeof d);
                return d;
            }
            if (low == 2) {
                uint32_t bits = static_cast<uint32_t>(Number(offset + 1, 4));
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return static_cast<double>(f);
            }
            Fail(kNotSupported);
        }
        case 0x3: {
            uint64_t bits = Number(offset + 1, 8);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            return Plist::Date(AppleSecondsToUnix(d));
        }
        case 0x4:
        case 0x5:
        case 0x6:
        case 0xA:
        case 0xD:
            break;
        default:
            Fail(kNotSupported);
        }

        uint64_t count = low;
        uint64_t start = offset + 1;
        if (low == 15) {
            const uint8_t intMarker = *Range(offset + 1, 1);
            uint64_t width = uint64_t{1} << (intMarker & 0x0F);
            count = Number(offset + 2, width);
            start = offset + 2 + width;
        }

        switch (kind) {
        case 0x4: {
            const uint8_t* p = Range(start, count, kMaxDataRange);
            if (!p) return std::vector<char>();
            Spend(count);
            return std::vector<char>(p, p + count);
        }
        case 0x5: {
            const uint8_t* p = Range(start, count);
            if (!p) return std::string();
            Spend(count);
            return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(count));
        }
        case 0x6: {
            if (count > kMaxRange / 2) return std::string();
            const uint8_t* p = Range(start, count * 2);
            if (!p) return std::string();
            Spend(count * 3);
            std::u16string units(static_cast<size_t>(count), u'\0');
            for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<char16_t>((p[2 * i] << 8) | p[2 * i + 1]);
            return WideToUtf8Text(Utf16ToWide(units));
        }
        case 0xA: {
            Array array;
            ++depth_;
            for (uint64_t i = 0; i < count; ++i) array.push_back(Object(Ref(start, i)));
            --depth_;
            return array;
        }
        default: {  // 0xD
            uint64_t valuesAt = 0;
            if (__builtin_mul_overflow(count, refSize_, &valuesAt) || __builtin_add_overflow(valuesAt, start, &valuesAt)) {
                Fail(kOutOfBounds);
            }
            Dict dict;
            ++depth_;
            for (uint64_t i = 0; i < count; ++i) {
                boost::any key = Object(Ref(start, i));
                const std::string* name = boost::any_cast<std::string>(&key);
                if (!name) Fail(kKeyNotString);
                dict[*name] = Object(Ref(valuesAt, i));
            }
            --depth_;
            return dict;
        }
        }
    }

    ByteReader area_;
    ByteReader table_;
    size_t offsetSize_;
    size_t refSize_;
    int depth_ = 0;
    size_t values_ = 0;
    uint64_t bytes_ = 0;
};

// False when the list gives no value (too short, or its offset table out of range).
bool ReadBinary(boost::any& out, const uint8_t* data, size_t length) {
    ByteReader whole(data, length);
    if (length < 32) return false;
    ByteReader trailer = whole.sub(length - 32, 32);
    trailer.skip(6);
    size_t offsetSize = trailer.u8();
    size_t refSize = trailer.u8();
    trailer.skip(16);  // object count and top object: the root is always object 0
    uint64_t tableOffset = trailer.u64();
    if (tableOffset == 0 || tableOffset > kMaxTableOffset || tableOffset > length - 32) return false;
    size_t areaSize = static_cast<size_t>(tableOffset);
    if (areaSize > kMaxObjectArea) areaSize = 0;
    BinaryReader reader(whole.sub(0, areaSize), whole.sub(tableOffset, length - 32 - tableOffset), offsetSize,
                        refSize);
    out = reader.Object(0);
    return true;
}

std::string Text(const pugi::xml_node& node) { return node.first_child().value(); }

int64_t XmlInteger(const std::string& text) {
    long long v = std::strtoll(text.c_str(), nullptr, 10);  // blanks and a sign; stops at the rest
    if (v > std::numeric_limits<int32_t>::max()) v = std::numeric_limits<int32_t>::max();
    if (v < std::numeric_limits<int32_t>::min()) v = std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

boost::any XmlValue(const pugi::xml_node& node, int depth);

Dict XmlDict(const pugi::xml_node& node, int depth) {
    Dict dict;
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (std::strcmp(child.name(), "key") != 0) Fail(kXmlKeyExpected);
        std::string key = Text(child);
        pugi::xml_node value = child.next_sibling();
        if (!value) Fail(std::string(kXmlValueExpected) + key + kXmlValueNotFound);
        if (std::strcmp(value.name(), "key") == 0) Fail(std::string(kXmlValueExpected) + key + kXmlValueIsKey);
        dict[key] = XmlValue(value, depth + 1);
        child = value;
    }
    return dict;
}

boost::any XmlValue(const pugi::xml_node& node, int depth) {
    if (depth > kMaxDepth) Fail(kTooDeep);
    const char* name = node.name();
    if (std::strcmp(name, "dict") == 0) return XmlDict(node, depth);
    if (std::strcmp(name, "array") == 0) {
        Array array;
        for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
            array.push_back(XmlValue(child, depth + 1));
        }
        return array;
    }
    if (std::strcmp(name, "string") == 0) return Text(node);
    if (std::strcmp(name, "integer") == 0) return XmlInteger(Text(node));
    if (std::strcmp(name, "real") == 0) return std::strtod(Text(node).c_str(), nullptr);
    if (std::strcmp(name, "true") == 0) return true;
    if (std::strcmp(name, "false") == 0) return false;
    if (std::strcmp(name, "data") == 0) return Plist::Base64Decode(Text(node));
    if (std::strcmp(name, "date") == 0) {
        // Fields the text does not give stay at 1970-01-01 00:00:00.
        int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
        std::sscanf(Text(node).c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ", &year, &month, &day, &hour, &minute, &second);
        Plist::Date date;
        date.set(year, month, day, hour, minute, second);
        return date;
    }
    Fail(std::string(kXmlUnknownNode) + name);
}

void ReadXml(boost::any& out, const void* data, size_t length) {
    pugi::xml_document doc;
    pugi::xml_parse_result result = doc.load_buffer(data, length);
    if (!result) {
        const char* status = result.status <= pugi::status_end_element_mismatch ? result.description() : "Unknown error";
        Fail(std::string(kXmlParseError) + status);
    }
    pugi::xml_node root = doc.document_element().first_child();
    while (root && root.type() != pugi::node_element) root = root.next_sibling();
    if (root) out = XmlValue(root, 0);
}

}  // namespace

namespace Plist {

void Date::set(int year, int month, int day, int hour, int minute, int second) {
    struct tm fields = {};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_isdst = 0;
    time_t t = timegm(&fields);  // UTC, whatever the process's time zone
    if (t < -1) Fail(kDateInvalid);
    time = static_cast<int64_t>(t);
}

std::vector<char> Base64Decode(const std::string& text) {
    std::vector<char> out;
    uint32_t group = 0;
    int held = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z') v = c - 'A';
        else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
        else if (c >= '0' && c <= '9') v = c - '0' + 52;
        else if (c == '+') v = 62;
        else if (c == '/') v = 63;
        else if (c == '=') break;
        else continue;
        group = (group << 6) | static_cast<uint32_t>(v);
        if (++held == 4) {
            out.push_back(static_cast<char>(group >> 16));
            out.push_back(static_cast<char>(group >> 8));
            out.push_back(static_cast<char>(group));
            group = 0;
            held = 0;
        }
    }
    if (held == 2) {
        out.push_back(static_cast<char>(group >> 4));
    } else if (held == 3) {
        out.push_back(static_cast<char>(group >> 10));
        out.push_back(static_cast<char>(group >> 2));
    }
    return out;
}

}  // namespace Plist

void ReadPlist(boost::any& out, const void* data, int64_t length) {
    out = boost::any();
    if (!data || length <= 0) Fail(kEmptyData);
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t size = static_cast<size_t>(length);
    boost::any root;
    if (size >= 8 && std::memcmp(bytes, "bplist00", 8) == 0) {
        if (!ReadBinary(root, bytes, size)) return;
    } else {
        ReadXml(root, bytes, size);
    }
    out = std::move(root);
}

void ReadPlistToMap(std::map<std::string, boost::any>& out, const void* data, int64_t length) {
    boost::any root;
    ReadPlist(root, data, length);
    out = boost::any_cast<Dict>(root);
}
