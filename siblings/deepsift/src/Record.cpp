// Record values: affinity, serial types, decoding, cell bytes, content keys and JSON lines.
#include "Record.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace deepsift {

namespace {

std::string Upper(const std::string& s) {
    std::string u(s);
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

}  // namespace

void AppendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

namespace {

bool Utf16ToUtf8(const uint8_t* data, size_t length, bool bigEndian, std::string* out) {
    if (length % 2) return false;
    out->clear();
    for (size_t i = 0; i < length; i += 2) {
        uint32_t u = bigEndian ? (data[i] << 8) | data[i + 1] : (data[i + 1] << 8) | data[i];
        if (u >= 0xd800 && u <= 0xdbff) {
            if (i + 3 >= length) return false;
            uint32_t l = bigEndian ? (data[i + 2] << 8) | data[i + 3] : (data[i + 3] << 8) | data[i + 2];
            if (l < 0xdc00 || l > 0xdfff) return false;
            u = 0x10000 + ((u - 0xd800) << 10) + (l - 0xdc00);
            i += 2;
        } else if (u >= 0xdc00 && u <= 0xdfff) {
            return false;
        }
        if (u < 0x20 && u != 9 && u != 10 && u != 13) return false;
        AppendUtf8(*out, u);
    }
    return true;
}

void JsonString(std::string& out, const std::string& s) {
    out += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

namespace {

// A whole SQL number literal (decimal, with fraction or exponent, or 0x hex); false otherwise.
bool ParseNumber(const std::string& s, Value* out) {
    size_t i = 0, n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    if (i >= n) return false;
    if (n - i > 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        if (n - i - 2 > 16) return false;
        uint64_t v = 0;
        for (size_t k = i + 2; k < n; ++k) {
            if (!std::isxdigit(static_cast<unsigned char>(s[k]))) return false;
            v = (v << 4) | static_cast<uint64_t>(std::isdigit(static_cast<unsigned char>(s[k])) ? s[k] - '0' : (std::tolower(s[k]) - 'a' + 10));
        }
        out->type = ValueType::Integer;
        out->integer = static_cast<int64_t>(negative ? 0 - v : v);
        return true;
    }
    bool digits = false, whole = true;
    size_t k = i;
    while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, digits = true;
    if (k < n && s[k] == '.') {
        whole = false;
        ++k;
        while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k, digits = true;
    }
    if (!digits) return false;
    if (k < n && (s[k] == 'e' || s[k] == 'E')) {
        whole = false;
        ++k;
        if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
        if (k >= n || !std::isdigit(static_cast<unsigned char>(s[k]))) return false;
        while (k < n && std::isdigit(static_cast<unsigned char>(s[k]))) ++k;
    }
    if (k != n) return false;
    if (whole && n - i <= 18) {
        out->type = ValueType::Integer;
        out->integer = std::strtoll(s.c_str(), nullptr, 10);
        return true;
    }
    out->type = ValueType::Real;
    out->real = std::strtod(s.c_str(), nullptr);
    return true;
}

}  // namespace

Value DefaultValue(const std::string& sql, Affinity affinity) {
    std::string s(sql);
    auto trim = [&s]() {
        size_t b = 0, e = s.size();
        while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
        while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
        s = s.substr(b, e - b);
    };
    trim();
    while (s.size() >= 2 && s.front() == '(' && s.back() == ')') {
        s = s.substr(1, s.size() - 2);
        trim();
    }
    Value v;
    std::string upper = Upper(s);
    if (upper == "TRUE" || upper == "FALSE") {
        v.type = ValueType::Integer;
        v.integer = upper == "TRUE";
    } else if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') {
        std::string text;
        for (size_t i = 1; i + 1 < s.size(); ++i) {
            if (s[i] == '\'') {
                if (s[i + 1] != '\'' || i + 2 >= s.size()) return Value();
                ++i;
            }
            text += s[i];
        }
        if (!IsValidUtf8(reinterpret_cast<const uint8_t*>(text.data()), text.size())) return Value();
        v.type = ValueType::Text;
        v.bytes = text;
    } else if (s.size() >= 3 && (s[0] == 'x' || s[0] == 'X') && s[1] == '\'' && s.back() == '\'' && s.size() % 2 == 1) {
        std::string blob;
        for (size_t i = 2; i + 1 < s.size(); i += 2) {
            auto nibble = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10; };
            if (!std::isxdigit(static_cast<unsigned char>(s[i])) || !std::isxdigit(static_cast<unsigned char>(s[i + 1]))) return Value();
            blob += static_cast<char>((nibble(s[i]) << 4) | nibble(s[i + 1]));
        }
        v.type = ValueType::Blob;
        v.bytes = blob;
    } else if (!ParseNumber(s, &v)) {
        return Value();  // NULL, or an expression whose value is not written out
    }
    if (affinity == Affinity::Text && (v.type == ValueType::Integer || v.type == ValueType::Real)) {
        char buf[40];
        if (v.type == ValueType::Integer) {
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(v.integer));
        } else {
            std::snprintf(buf, sizeof buf, "%.15g", v.real);
            if (!std::strpbrk(buf, ".eEin")) std::strcat(buf, ".0");
        }
        v = Value();
        v.type = ValueType::Text;
        v.bytes = buf;
    } else if ((affinity == Affinity::Integer || affinity == Affinity::Real || affinity == Affinity::Numeric) && v.type == ValueType::Text) {
        Value number;
        std::string t(v.bytes);
        size_t b = t.find_first_not_of(" \t\n\r"), e = t.find_last_not_of(" \t\n\r");
        if (b != std::string::npos && ParseNumber(t.substr(b, e - b + 1), &number) && t.find("0x") == std::string::npos &&
            t.find("0X") == std::string::npos)
            v = number;
        if (affinity == Affinity::Numeric && v.type == ValueType::Real && std::floor(v.real) == v.real && std::fabs(v.real) < 9e18) {
            v.type = ValueType::Integer;
            v.integer = static_cast<int64_t>(v.real);
            v.real = 0;
        }
    }
    return v;
}

Affinity AffinityOf(const std::string& declType) {
    std::string t = Upper(declType);
    if (t.find("INT") != std::string::npos) return Affinity::Integer;
    if (t.find("CHAR") != std::string::npos || t.find("CLOB") != std::string::npos || t.find("TEXT") != std::string::npos)
        return Affinity::Text;
    if (t.empty() || t.find("BLOB") != std::string::npos) return Affinity::Blob;
    if (t.find("REAL") != std::string::npos || t.find("FLOA") != std::string::npos || t.find("DOUB") != std::string::npos)
        return Affinity::Real;
    return Affinity::Numeric;
}

bool IsValidUtf8(const uint8_t* p, size_t n) {
    size_t i = 0;
    while (i < n) {
        uint8_t c = p[i];
        // Control characters other than tab and line ends do not occur in stored text.
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        uint32_t cp;
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1f;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0f;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (n - i <= static_cast<size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            uint8_t d = p[i + k];
            if ((d & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3f);
        }
        if ((extra == 2 && (cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff))) || (extra == 3 && (cp < 0x10000 || cp > 0x10ffff)))
            return false;
        i += static_cast<size_t>(extra) + 1;
    }
    return true;
}

bool DecodeView(uint64_t serial, const uint8_t* data, size_t length, TextEncoding encoding, std::string* utf8, ValueView* out) {
    *out = ValueView();
    if (serial == 0) return true;
    if (serial >= 1 && serial <= 6) {
        out->type = ValueType::Integer;
        out->integer = BigEndianInteger(data, length);
        return true;
    }
    if (serial == 7) {
        out->type = ValueType::Real;
        out->real = BigEndianReal(data);
        return true;
    }
    if (serial == 8 || serial == 9) {
        out->type = ValueType::Integer;
        out->integer = serial == 9 ? 1 : 0;
        return true;
    }
    if (serial < 12) return false;
    if (serial & 1) {
        out->type = ValueType::Text;
        if (encoding == TextEncoding::Utf8) {
            if (!IsValidUtf8(data, length)) return false;
            out->bytes = data;
            out->length = length;
            return true;
        }
        if (!Utf16ToUtf8(data, length, encoding == TextEncoding::Utf16be, utf8)) return false;
        out->bytes = reinterpret_cast<const uint8_t*>(utf8->data());
        out->length = utf8->size();
        return true;
    }
    out->type = ValueType::Blob;
    out->bytes = data;
    out->length = length;
    return true;
}

namespace {

Value FromView(const ValueView& v) {
    Value out;
    out.type = v.type;
    out.integer = v.integer;
    out.real = v.real;
    if (v.length) out.bytes.assign(reinterpret_cast<const char*>(v.bytes), v.length);
    return out;
}

ValueView ViewOf(const Value& v) {
    ValueView out;
    out.type = v.type;
    out.integer = v.integer;
    out.real = v.real;
    out.bytes = reinterpret_cast<const uint8_t*>(v.bytes.data());
    out.length = v.bytes.size();
    return out;
}

}  // namespace

bool DecodeValue(uint64_t serial, const uint8_t* data, size_t length, TextEncoding encoding, Value* out) {
    std::string utf8;
    ValueView v;
    if (!DecodeView(serial, data, length, encoding, &utf8, &v)) {
        *out = Value();
        return false;
    }
    *out = FromView(v);
    return true;
}

void RowBuilder::Add(const Value& v) { Add(ViewOf(v)); }

RowCells RowBuilder::Take() const {
    RowCells out;
    size_t n = slots_.size();
    if (n == 0) return out;
    // Cells, then types and bytes in whole cells' room, all in one allocation.
    size_t tail = n + bytes_.size();
    out.block_.reset(new DbFileCell[n + (tail + sizeof(DbFileCell) - 1) / sizeof(DbFileCell)]);
    out.count_ = n;
    DbFileCell* cells = out.cells();
    unsigned char* types = reinterpret_cast<unsigned char*>(cells + n);
    unsigned char* bytes = types + n;
    if (!bytes_.empty()) std::memcpy(bytes, bytes_.data(), bytes_.size());
    for (size_t i = 0; i < n; ++i) {
        types[i] = static_cast<unsigned char>(slots_[i].type);
        cells[i].data = bytes + slots_[i].offset;
        cells[i].length = static_cast<int32_t>(slots_[i].length);
    }
    return out;
}

ValueView RowCells::view(size_t i) const {
    ValueView v;
    v.type = type(i);
    const unsigned char* p = data(i);
    size_t n = length(i);
    switch (v.type) {
    case ValueType::Null: break;
    case ValueType::Integer: v.integer = BigEndianInteger(p, n); break;
    case ValueType::Real: v.real = BigEndianReal(p); break;
    case ValueType::Text:
    case ValueType::Blob:
        v.bytes = p;
        v.length = n;
        break;
    }
    return v;
}

Value RowCells::value(size_t i) const { return FromView(view(i)); }

std::vector<Value> RowCells::values() const {
    std::vector<Value> out;
    out.reserve(size());
    for (size_t i = 0; i < size(); ++i) out.push_back(value(i));
    return out;
}

bool RowCells::Same(size_t i, const RowCells& other, bool prefix) const {
    if (type(i) != other.type(i)) return false;
    size_t a = length(i), b = other.length(i);
    bool bytes = type(i) == ValueType::Text || type(i) == ValueType::Blob;
    if (prefix && bytes ? a < b : a != b) return false;
    return b == 0 || std::memcmp(data(i), other.data(i), b) == 0;
}

void KeyBuilder::Add(ValueType type, int64_t integer, double real, const char* bytes, size_t length) {
    // A REAL column keeps whole numbers as integers on disk while SQL reads them as reals.
    if (type == ValueType::Real && std::isfinite(real) && std::floor(real) == real && real >= -9.2e18 && real <= 9.2e18) {
        type = ValueType::Integer;
        integer = static_cast<int64_t>(real);
    }
    Byte(static_cast<uint8_t>(type));
    switch (type) {
    case ValueType::Null: break;
    case ValueType::Integer: U64(static_cast<uint64_t>(integer)); break;
    case ValueType::Real: {
        uint64_t u;
        std::memcpy(&u, &real, sizeof u);
        U64(u);
        break;
    }
    case ValueType::Text:
    case ValueType::Blob: {
        U64(length);
        // Eight bytes at a time: live rows are keyed by the hundred thousand.
        size_t i = 0;
        for (; i + 8 <= length; i += 8) {
            uint64_t w;
            std::memcpy(&w, bytes + i, sizeof w);
            Word(w);
        }
        for (; i < length; ++i) Byte(static_cast<uint8_t>(bytes[i]));
        break;
    }
    }
}

uint64_t KeyBuilder::Finish(uint64_t count) {
    U64(count);
    return h_;
}

uint64_t ContentKey(const RowCells& cells, size_t count, int rowidAlias) {
    KeyBuilder k;
    uint64_t n = 0;
    for (size_t i = 0; i < count && i < cells.size(); ++i) {
        if (static_cast<int>(i) == rowidAlias) continue;
        k.Add(cells.view(i));
        ++n;
    }
    return k.Finish(n);
}

std::string RowJson(const std::string& table, int64_t rowid, const std::vector<Value>& values) {
    std::string out = "{\"table\": ";
    JsonString(out, table);
    out += ", \"rowid\": " + std::to_string(rowid) + ", \"cells\": [";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        const Value& v = values[i];
        switch (v.type) {
        case ValueType::Null: out += "null"; break;
        case ValueType::Integer: out += std::to_string(v.integer); break;
        case ValueType::Real:
            if (std::isfinite(v.real)) {
                char buf[40];
                std::snprintf(buf, sizeof buf, "%.17g", v.real);
                out += buf;
            } else {
                out += "null";
            }
            break;
        case ValueType::Text: JsonString(out, v.bytes); break;
        case ValueType::Blob: {
            static const char kHex[] = "0123456789abcdef";
            std::string hex = "x'";
            for (unsigned char c : v.bytes) {
                hex += kHex[c >> 4];
                hex += kHex[c & 15];
            }
            hex += "'";
            out += '"' + hex + '"';
            break;
        }
        }
    }
    out += "]}";
    return out;
}

std::string RowJson(const std::string& table, int64_t rowid, const RowCells& cells) { return RowJson(table, rowid, cells.values()); }

}  // namespace deepsift
