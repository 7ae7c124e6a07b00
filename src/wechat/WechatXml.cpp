// The TinyXML terms of the WeChat content handlers, the limits check run before TinyXML sees a
// payload, and the markup remover.
#include "wechat/WechatXml.h"

#include <cctype>
#include <cstring>

#include "Common/GeneralFunction.h"

namespace {

// A multi-byte step of TinyXML's reaches at most this far past the last byte of the text.
constexpr size_t kPadding = 4;

using Byte = unsigned char;

// TinyXML's white space: isspace, and the UTF-8 byte-order marks it skips between markup.
bool IsSpace(Byte c) { return std::isspace(c) || c == '\n' || c == '\r'; }
bool IsByteOrderMark(const Byte* p) {
    return p[0] == 0xef && ((p[1] == 0xbb && p[2] == 0xbf) || (p[1] == 0xbf && (p[2] == 0xbe || p[2] == 0xbf)));
}
const Byte* SkipSpace(const Byte* p) {
    while (*p) {
        if (IsByteOrderMark(p)) p += 3;
        else if (IsSpace(*p)) ++p;
        else break;
    }
    return p;
}

// TinyXML's names: any byte from 127 up counts as a letter.
bool IsNameStart(Byte c) { return c >= 127 || std::isalpha(c) || c == '_'; }
bool IsNameByte(Byte c) { return c >= 127 || std::isalnum(c) || c == '_' || c == '-' || c == '.' || c == ':'; }
const Byte* SkipName(const Byte* p) {
    while (*p && IsNameByte(*p)) ++p;
    return p;
}

bool IsDigit(Byte c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(Byte c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// TinyXML's step over one character of text or of a quoted value: the lead byte's length, taken on
// trust, or a whole character reference. A reference runs from "&#" to the next ";" when the bytes just
// before that ";" are digits back to a "#" (hex digits back to an "x" after "&#x"), whatever lies
// between; null where TinyXML's reading of the reference fails, which ends its parse.
const Byte* Step(const Byte* p) {
    if (p[0] == '&' && p[1] == '#' && p[2]) {
        const bool hex = p[2] == 'x';
        if (hex && !p[3]) return nullptr;
        const char* semicolon = std::strchr(reinterpret_cast<const char*>(p) + (hex ? 3 : 2), ';');
        if (!semicolon) return nullptr;
        for (const char* q = semicolon - 1; *q != (hex ? 'x' : '#'); --q)
            if (!(hex ? IsHexDigit(*q) : IsDigit(*q))) return nullptr;
        return reinterpret_cast<const Byte*>(semicolon) + 1;
    }
    return p + TiXmlBase::utf8ByteTable[*p];
}

// The bytes that Step passes one at a time and that end neither text ("<") nor a quoted value (either
// quote): most of a payload, skipped without a closer look.
struct PlainBytes {
    bool inText[256];
    bool inValue[256];
    PlainBytes() {
        for (int c = 0; c < 256; ++c) {
            const bool plain = c != 0 && c != '&' && TiXmlBase::utf8ByteTable[c] == 1;
            inText[c] = plain && c != '<';
            inValue[c] = plain && c != '"' && c != '\'';
        }
    }
};
const PlainBytes& Plain() {
    static const PlainBytes bytes;
    return bytes;
}

// Past a quoted value's characters, at its closing quote (or the NUL that ends the text); null where
// TinyXML's reading of a reference fails.
const Byte* SkipQuoted(const Byte* p, Byte quote) {
    const bool* plain = Plain().inValue;
    for (;;) {
        while (plain[*p]) ++p;
        if (!*p || *p == quote) return p;
        if (!(p = Step(p))) return nullptr;
    }
}

// Past element text, at the "<" that ends it (or the NUL that ends the payload); null where TinyXML's
// reading of a reference fails. White space steps one byte, like any other single-byte character.
const Byte* SkipText(const Byte* p) {
    const bool* plain = Plain().inText;
    for (;;) {
        while (plain[*p]) ++p;
        if (!*p || *p == '<') return p;
        if (!(p = Step(p))) return nullptr;
    }
}

bool StartsWith(const Byte* p, const char* prefix, bool ignoreCase) {
    for (; *prefix; ++p, ++prefix) {
        Byte c = *p;
        if (!c) return false;
        if (ignoreCase && c < 128) c = static_cast<Byte>(std::tolower(c));
        if (c != static_cast<Byte>(*prefix)) return false;
    }
    return true;
}

// Past the first occurrence of marker, or null when there is none (the parse stops there).
const Byte* After(const Byte* p, const char* marker) {
    const char* found = std::strstr(reinterpret_cast<const char*>(p), marker);
    return found ? reinterpret_cast<const Byte*>(found) + std::strlen(marker) : nullptr;
}

// An attribute, name = value, from its name on; null where TinyXML's parse fails.
const Byte* SkipAttribute(const Byte* p) {
    if (!IsNameStart(*p)) return nullptr;
    p = SkipSpace(SkipName(p));
    if (*p != '=') return nullptr;
    p = SkipSpace(p + 1);
    if (!*p) return nullptr;
    if (*p == '\'' || *p == '"') {
        const Byte quote = *p;
        p = SkipQuoted(p + 1, quote);
        if (!p || !*p || !p[1]) return nullptr;
        return p + 1;
    }
    while (*p && !IsSpace(*p) && *p != '/' && *p != '>') {
        if (*p == '\'' || *p == '"') return nullptr;
        ++p;
    }
    return p;
}

// A declaration from past "<?xml": up to its ">", reading the values of its three known attributes.
const Byte* SkipDeclaration(const Byte* p) {
    while (*p) {
        if (*p == '>') return p + 1;
        p = SkipSpace(p);
        if (StartsWith(p, "version", true) || StartsWith(p, "encoding", true) || StartsWith(p, "standalone", true)) {
            p = SkipAttribute(p);
            if (!p) return nullptr;
        } else {
            while (*p && *p != '>' && !IsSpace(*p)) ++p;
        }
    }
    return nullptr;
}

// A start tag from past its "<": its name and attributes. Null where the parse fails; else past the
// tag, with opened set unless the tag closes itself. False in withinLimits on too many attributes.
const Byte* SkipStartTag(const Byte* p, bool& opened, bool& withinLimits) {
    p = SkipSpace(p);
    if (!IsNameStart(*p)) return nullptr;
    p = SkipName(p);
    if (!*p) return nullptr;
    for (int attributes = 0;;) {
        p = SkipSpace(p);
        if (!*p) return nullptr;
        if (*p == '/') {
            if (p[1] != '>') return nullptr;
            opened = false;
            return p + 2;
        }
        if (*p == '>') {
            opened = true;
            return p + 1;
        }
        if (++attributes > kMaxXmlAttributes) {
            withinLimits = false;
            return nullptr;
        }
        p = SkipAttribute(p);
        if (!p || !*p) return nullptr;
    }
}

}  // namespace

std::string PaddedXmlText(const std::string& text, size_t from) {
    std::string padded;
    if (from > text.size()) from = text.size();
    padded.reserve(text.size() - from + kPadding);
    padded.append(text, from, std::string::npos).append(kPadding, '\0');
    return padded;
}

bool XmlWithinLimits(const std::string& padded) {
    // The walk follows TinyXML's document and element loops without building anything; where TinyXML
    // would stop with an error (or at text outside the root), nothing further can nest deeper.
    const Byte* p = SkipSpace(reinterpret_cast<const Byte*>(padded.c_str()));
    int depth = 0;
    while (*p) {
        if (*p != '<') {
            if (depth == 0) return true;  // the document ends at text outside any element
            p = SkipText(p);
            if (!p || !*p) return true;
            continue;
        }
        if (depth > 0 && p[1] == '/') {  // the current element's end tag
            p = After(p, ">");
            if (!p) return true;
            --depth;
        } else if (StartsWith(p, "<?xml", true)) {
            p = SkipDeclaration(p + 5);
        } else if (StartsWith(p, "<!--", false)) {
            p = After(p + 4, "-->");
        } else if (StartsWith(p, "<![CDATA[", false)) {
            p = After(p + 9, "]]>");
        } else if (IsNameStart(p[1]) || p[1] == '_') {
            bool opened = false;
            bool withinLimits = true;
            p = SkipStartTag(p + 1, opened, withinLimits);
            if (!withinLimits) return false;
            if (p && opened && ++depth > kMaxXmlDepth) return false;
        } else {  // anything else TinyXML keeps as an unknown node, up to the next ">"
            p = After(p + 1, ">");
        }
        if (!p) return true;
        p = SkipSpace(p);
    }
    return true;
}

const TiXmlElement* TopLevelElement(const TiXmlDocument* document, const char* name) {
    return document ? document->FirstChildElement(name) : nullptr;
}

const TiXmlElement* ChildElement(const TiXmlElement* element, const char* name) {
    return element ? element->FirstChildElement(name) : nullptr;
}

const char* ElementText(const TiXmlElement* element) { return element ? element->GetText() : nullptr; }

std::string TextOf(const TiXmlElement* element) {
    const char* text = ElementText(element);
    return text ? std::string(text) : std::string();
}

const char* AttributeOf(const TiXmlElement* element, const char* name) {
    return element ? element->Attribute(name) : nullptr;
}

int32_t NumberOf(const char* text) { return text ? StringToInt(text) : 0; }

std::string RemoveMarkup(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t pos = 0;
    for (;;) {
        const size_t open = text.find('<', pos);
        const size_t close = open == std::string::npos ? std::string::npos : text.find('>', pos);
        if (close == std::string::npos) {  // no "<" or no ">" left: the rest stays
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, open - pos);
        if (close < open) break;  // a ">" before the first "<": from that "<" on goes
        pos = close + 1;
    }
    return out;
}
