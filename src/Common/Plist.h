// Reads a property list held in memory, binary ("bplist00") or XML, into a tree of boost::any values:
// std::map<std::string, boost::any> (dictionary), std::vector<boost::any> (array), std::string (UTF-8),
// int64_t, double, bool, std::vector<char> (data) or Plist::Date. The caller owns the tree. Keyed
// archives (UID objects) are not supported.
#pragma once

#include <boost/any.hpp>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace Plist {

// The reader's failure; what() is one of the texts listed in Plist.cpp.
class Error : public std::runtime_error {
public:
    explicit Error(const std::string& what) : std::runtime_error(what) {}
};

struct Date {
    int64_t time = 0;  // seconds since 1970-01-01 00:00:00 UTC

    Date() = default;
    explicit Date(int64_t seconds) : time(seconds) {}
    // Takes the fields (month 1-12) as a UTC calendar time; a time before 1969-12-31 23:59:59 raises
    // Plist::Error("Plist::Date::set() date invalid").
    void set(int year, int month, int day, int hour, int minute, int second);
};

// The bytes of an XML data element: RFC 4648 base64, characters outside the alphabet skipped, the
// first "=" ends the data.
std::vector<char> Base64Decode(const std::string& text);

}  // namespace Plist

// On success out holds the root value. A null or empty input raises Plist::Error; a binary list
// too short for its trailer or with its offset table out of range leaves out empty. Any failure
// leaves out empty.
void ReadPlist(boost::any& out, const void* data, int64_t length);
// ReadPlist, then the root as a dictionary replacing out's content; a root that is not a dictionary
// (or none) raises boost::bad_any_cast and leaves out unchanged.
void ReadPlistToMap(std::map<std::string, boost::any>& out, const void* data, int64_t length);
