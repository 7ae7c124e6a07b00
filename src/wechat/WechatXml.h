// How WeChat's XML payloads are read: the TinyXML terms the content handlers share (top-level element,
// child, text, attribute, number), the check that keeps a hostile payload from TinyXML's recursion, and
// the markup remover of notices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <tinyxml.h>

// Deeper nesting, or more attributes on one element, counts as a payload that does not parse: TinyXML
// recurses once per element level (tens of thousands of levels overflow a thread's stack) and checks
// each new attribute against all earlier ones (forty thousand of them take seconds).
constexpr int kMaxXmlDepth = 256;
constexpr int kMaxXmlAttributes = 1024;

// The text from position from on, as TinyXML is handed it: followed by NULs enough that the parser's
// step over a multi-byte character cut by the end (it steps by the lead byte's length) lands on one,
// not past the buffer.
std::string PaddedXmlText(const std::string& text, size_t from = 0);

// True when TinyXML's parse of padded (from PaddedXmlText) nests no deeper than kMaxXmlDepth and gives
// no element more than kMaxXmlAttributes attributes. One pass reading markup as TinyXML does (quoted
// values, comments, CDATA, declarations, multi-byte steps), up to where TinyXML would stop.
bool XmlWithinLimits(const std::string& padded);

// The first element of that name directly under the document (a declaration or comment is skipped).
const TiXmlElement* TopLevelElement(const TiXmlDocument* document, const char* name);
// The first child element of that name (direct children only); null for a null element.
const TiXmlElement* ChildElement(const TiXmlElement* element, const char* name);
// The element's text: its first child node when that is text (CDATA included); null when it has none.
const char* ElementText(const TiXmlElement* element);
// The same as a string, empty when there is none.
std::string TextOf(const TiXmlElement* element);
// The attribute's value (an empty value is present); null when absent or for a null element.
const char* AttributeOf(const TiXmlElement* element, const char* name);
// A text read as a number: StringToInt, 0 for none or a text that does not start with a number.
int32_t NumberOf(const char* text);

// Markup removed from a notice: while a "<" and a ">" remain, the first "<" through the first ">" goes
// when that ">" follows it; when the first ">" comes first, everything from the first "<" on goes and
// the removal ends. One pass over the text.
std::string RemoveMarkup(const std::string& text);
