// The property-list reader over small lists built in the tests: binary lists assembled byte by byte
// (so markers, widths, offsets and the trailer can be set exactly), XML lists as text, and lists that
// libplist writes, read back and compared.
#include <gtest/gtest.h>

#include <plist/plist.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

#include "Common/Plist.h"
#include "backupgen/PlistBytes.h"
#include "ravelbox/PlistFile.h"
#include "support/TestSupport.h"

using backupgen::BplistBytes;

namespace {

// A canonical text of a value tree, so a table can state whole expected trees.
std::string Dump(const boost::any& v) {
    char buf[64];
    if (v.empty()) return "<none>";
    if (auto* m = boost::any_cast<std::map<std::string, boost::any>>(&v)) {
        std::string s = "{";
        for (const auto& kv : *m) s += (s.size() > 1 ? "," : "") + kv.first + ":" + Dump(kv.second);
        return s + "}";
    }
    if (auto* a = boost::any_cast<std::vector<boost::any>>(&v)) {
        std::string s = "[";
        for (const auto& e : *a) s += (s.size() > 1 ? "," : "") + Dump(e);
        return s + "]";
    }
    if (auto* s = boost::any_cast<std::string>(&v)) return "\"" + *s + "\"";
    if (auto* i = boost::any_cast<int64_t>(&v)) return std::to_string(*i);
    if (auto* d = boost::any_cast<double>(&v)) {
        std::snprintf(buf, sizeof buf, "d%g", *d);
        return buf;
    }
    if (auto* b = boost::any_cast<bool>(&v)) return *b ? "true" : "false";
    if (auto* data = boost::any_cast<std::vector<char>>(&v)) {
        std::string s = "<";
        for (char c : *data) {
            std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(c));
            s += buf;
        }
        return s + ">";
    }
    if (auto* date = boost::any_cast<Plist::Date>(&v)) return "@" + std::to_string(date->time);
    return "<unknown type>";
}

struct Outcome {
    std::string dump;   // the tree read, or "<none>"
    std::string error;  // the Plist::Error text, empty when none was raised
};

Outcome Read(const std::string& bytes) {
    Outcome o;
    boost::any v = std::string("stale");
    try {
        ReadPlist(v, bytes.data(), static_cast<int64_t>(bytes.size()));
    } catch (const Plist::Error& e) {
        o.error = e.what();
    }
    o.dump = Dump(v);
    return o;
}

// One reading: the input, the tree expected ("<none>" for no value) and the error text expected.
struct ReadCase {
    const char* name;
    std::string bytes;
    std::string dump;
    std::string error;
};

void Check(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = Read(c.bytes);
        EXPECT_EQ(o.error, c.error);
        EXPECT_EQ(o.dump, c.dump);
    }
}

std::string Repeat(const std::string& s, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += s;
    return out;
}

std::string Replace(std::string s, size_t at, const std::string& bytes) { return s.replace(at, bytes.size(), bytes); }

// The offset of the offset table, as the trailer states it.
size_t TableOffset(const std::string& list) {
    size_t v = 0;
    for (size_t i = list.size() - 8; i < list.size(); ++i) v = (v << 8) | static_cast<unsigned char>(list[i]);
    return v;
}

std::string WithTableOffset(std::string list, uint64_t offset) {
    return Replace(list, list.size() - 8, BplistBytes::BigEndian(offset, 8));
}

// A list whose root is the one object given.
std::string Single(const std::string& encoded) {
    BplistBytes b;
    b.Add(encoded);
    return b.Build();
}

// A root array of the given objects.
std::string ArrayOf(const std::vector<std::string>& items) {
    BplistBytes b;
    std::vector<uint64_t> refs;
    for (size_t i = 0; i < items.size(); ++i) refs.push_back(i + 1);
    b.Add(b.Array(refs));
    for (const std::string& item : items) b.Add(item);
    return b.Build();
}

// The binary and the XML form libplist writes of root, which it frees.
struct LibplistForms {
    std::string bin, xml;
};
LibplistForms WrittenByLibplist(plist_t root) {
    char* bin = nullptr;
    uint32_t binLength = 0;
    plist_to_bin(root, &bin, &binLength);
    char* xmlText = nullptr;
    uint32_t xmlLength = 0;
    plist_to_xml(root, &xmlText, &xmlLength);
    plist_free(root);
    LibplistForms forms;
    if (bin) forms.bin.assign(bin, binLength);
    if (xmlText) forms.xml.assign(xmlText, xmlLength);
    free(bin);
    free(xmlText);
    return forms;
}

}  // namespace

TEST(Plist, BinaryListsReadAsTheFormatSays) {
    // Every type in one dictionary, the root written once its children have indexes.
    BplistBytes full;
    {
        full.Add("");
        std::vector<uint64_t> keys, values;
        auto entry = [&](const std::string& key, const std::string& value) {
            keys.push_back(full.Add(BplistBytes::Ascii(key)));
            values.push_back(full.Add(value));
        };
        entry("bool", BplistBytes::Bool(true));
        entry("data", BplistBytes::Data(std::string("\x00\xff", 2)));
        entry("date", BplistBytes::Date(1.9));
        entry("int", BplistBytes::Int(-5));
        entry("long", BplistBytes::Ascii(std::string(20, 'x')));  // count in a following integer
        entry("real", BplistBytes::Real(2.5));
        entry("single", BplistBytes::Real32(0.25f));
        entry("utf16", BplistBytes::Utf16(u"h\u00e9\U0001F600"));
        uint64_t one = full.Add(BplistBytes::Int(1));
        entry("list", full.Array({one, one}));  // a shared object is read at each reference
        entry("int", BplistBytes::Int(7));      // a repeated key keeps the later value
        full.Set(0, full.Dict(keys, values));
    }
    const std::string fullDump = "{bool:true,data:<00ff>,date:@978307201,int:7,list:[1,1],long:\"" +
                                 std::string(20, 'x') + "\",real:d2.5,single:d0.25,utf16:\"h\u00e9\U0001F600\"}";

    BplistBytes wide(2);  // two-byte references and offsets
    wide.Add(wide.Array({1, 2}));
    wide.Add(BplistBytes::Ascii("a"));
    wide.Add(BplistBytes::Int(300));

    BplistBytes self;
    self.Add(self.Array({0}));

    // 40 levels of arrays each holding the next level twice: 2^40 values if expanded.
    BplistBytes bomb;
    for (uint64_t i = 0; i < 40; ++i) bomb.Add(bomb.Array({i + 1, i + 1}));
    bomb.Add(BplistBytes::Int(0));

    BplistBytes partial(1);
    partial.Add(partial.Array({1}));
    partial.Add(BplistBytes::Int(9));
    std::string partialTable = partial.Build(2);
    partialTable.erase(TableOffset(partialTable) + 3, 1);  // the second entry keeps one byte of two

    std::string wideOffsets = Single(BplistBytes::Ascii("w"));
    {
        BplistBytes b;
        b.Add(BplistBytes::Ascii("w"));
        wideOffsets = b.Build(8);
        wideOffsets[TableOffset(wideOffsets)] = '\x7f';  // high-order bytes beyond 32 bits are dropped
    }

    std::string bigArea = ArrayOf({BplistBytes::Data(std::string(0x300000, 'z'))});

    const std::vector<ReadCase> cases = {
        {"every type, shared and repeated", full.Build(), fullDump, ""},
        {"two-byte widths", wide.Build(2), "[\"a\",300]", ""},
        {"offsets wider than 32 bits keep their low bytes", wideOffsets, "\"w\"", ""},
        {"int 0x10 FF", Single("\x10\xff"), "255", ""},
        {"int 0x11", Single("\x11\xff\xfe"), "65534", ""},
        {"int 0x12 is unsigned", Single("\x12\xff\xff\xff\xff"), "4294967295", ""},
        {"int 0x13 is signed", Single("\x13" + std::string(8, '\xff')), "-1", ""},
        {"int 0x14 keeps its low 64 bits", Single("\x14" + std::string(8, '\x7f') + BplistBytes::BigEndian(42, 8)), "42", ""},
        {"date 0.0", Single(BplistBytes::Date(0.0)), "@978307200", ""},
        {"date cut toward zero", Single(BplistBytes::Date(-0.5)), "@978307199", ""},
        {"date before 1970", Single(BplistBytes::Date(-978307300.0)), "@-100", ""},
        {"date beyond 64-bit seconds", Single(BplistBytes::Date(1e300)), "@" + std::to_string(INT64_MAX), ""},
        {"false", Single("\x08"), "false", ""},
        {"empty ascii", Single("\x50"), "\"\"", ""},
        {"unpaired surrogate", Single(BplistBytes::Utf16(u"a\xd800")), "\"a\uFFFD\"", ""},
        {"reference beyond the offset table", [] {
             BplistBytes b;
             b.Add(b.Array({5, 1}));
             b.Add(BplistBytes::Int(3));
             return b.Build();
         }(), "[[],3]", ""},
        {"object area over 0x300000 bytes", bigArea, "[]", ""},
        {"string longer than 0x300000 reads as empty", Single("\x5f\x12" + BplistBytes::BigEndian(0x300001, 4)), "\"\"", ""},
        {"data longer than 0x3200000 reads as empty", Single("\x4f\x12" + BplistBytes::BigEndian(0x3200001, 4)), "<>", ""},
        {"table offset 0", WithTableOffset(Single("\x09"), 0), "<none>", ""},
        {"table offset over 0x3200000", WithTableOffset(Single("\x09"), 0x3200001), "<none>", ""},
        {"table offset beyond the trailer", WithTableOffset(Single("\x09"), 1000), "<none>", ""},
        {"shorter than the trailer", "bplist00" + std::string(23, '\0'), "<none>", ""},
        {"header only", "bplist00", "<none>", ""},
        {"partial offset-table entry", partialTable, "<none>", "Out of bounds getRange"},
        {"string beyond the object area", Single("\x5a" "abc"), "<none>", "Out of bounds getRange"},
        {"data beyond the object area", Single("\x4f\x12" + BplistBytes::BigEndian(0x300001, 4)), "<none>",
         "Out of bounds getRange"},
        {"count far beyond the data", Single("\xaf\x13" + BplistBytes::BigEndian(uint64_t{1} << 62, 8) + "\x00"),
         "<none>", "Out of bounds getRange"},
        {"negative count", Single("\xdf\x13" + std::string(8, '\xff')), "<none>", "Out of bounds getRange"},
        {"integer cut short", Single("\x13\x01\x02"), "<none>", "Out of bounds getRange"},
        {"real cut short", Single("\x23\x01"), "<none>", "Out of bounds getRange"},
        {"real of two bytes", Single("\x21\x01\x02"), "<none>", "This type is not supported"},
        {"null byte", Single(std::string(1, '\0')), "<none>", "Plist: null byte encountered, unsure how to parse"},
        {"fill byte", Single("\x0f"), "<none>", "Plist: fill byte encountered, unsure how to parse"},
        {"unknown header", Single("\x01"), "<none>", "Plist: unknown header \x01"},
        {"uid", Single("\x80\x01"), "<none>", "This type is not supported"},
        {"set", ArrayOf({"\xc0"}), "<none>", "This type is not supported"},
        {"marker 0x70", Single("\x70"), "<none>", "This type is not supported"},
        {"marker 0xE0", Single("\xe0"), "<none>", "This type is not supported"},
        {"key that is not a string", [] {
             BplistBytes b;
             b.Add(b.Dict({1}, {1}));
             b.Add(BplistBytes::Int(1));
             return b.Build();
         }(), "<none>", "Error parsing dictionary.  Key can't be parsed as a string"},
        {"array that holds itself", self.Build(), "<none>", "Plist: nesting too deep"},
        {"references that multiply", bomb.Build(), "<none>", "Plist: too many values"},
    };
    Check(cases);
}

TEST(Plist, XmlListsReadAsTheFormatSays) {
    const std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                             "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                             "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
    auto xml = [&](const std::string& body) { return head + body + "\n</plist>\n"; };
    const std::vector<ReadCase> cases = {
        {"every type", xml("<dict>\n\t<key>a</key><array><true/><false/><integer> -42abc</integer></array>\n"
                           "\t<key>d</key><data>\n\tAP8=\n\t</data>\n"
                           "\t<key>t</key><date>2001-01-01T00:00:00Z</date>\n"
                           "\t<key>r</key><real>1.5</real>\n\t<key>s</key><string>h\u00e9 &amp; &lt;</string>\n"
                           "\t<key>e</key><string/>\n\t<key>s</key><string>later</string>\n</dict>"),
         "{a:[true,false,-42],d:<00ff>,e:\"\",r:d1.5,s:\"later\",t:@978307200}", ""},
        {"integer of 2^32 does not keep its value", xml("<integer>4294967296</integer>"), "2147483647", ""},
        {"data with line breaks", xml("<data>QU\nJD\r\nRA==</data>"), "<41424344>", ""},
        {"date of 1970", xml("<date>1970-01-01T00:00:00Z</date>"), "@0", ""},
        {"date not matching the pattern", xml("<date>2016-07</date>"), "@1467331200", ""},
        {"no root value", xml(""), "<none>", ""},
        {"date before 1970", xml("<date>1960-01-01T00:00:00Z</date>"), "<none>", "Plist::Date::set() date invalid"},
        {"not well formed", xml("<dict><key>a</key>"), "<none>",
         "Plist: XML parsed with error Start-end tags mismatch"},
        {"no element at all", "   ", "<none>", "Plist: XML parsed with error Unknown error"},
        {"unknown element", xml("<array><uid>1</uid></array>"), "<none>", "Plist: XML unknown node type uid"},
        {"key expected", xml("<dict><string>a</string></dict>"), "<none>",
         "Plist: XML dictionary key expected but not found"},
        {"value missing", xml("<dict><key>a</key></dict>"), "<none>",
         "Plist: XML dictionary value expected for key abut not found"},
        {"key after key", xml("<dict><key>a</key><key>b</key></dict>"), "<none>",
         "Plist: XML dictionary value expected for key abut found another key node"},
        {"nested too deep", xml(Repeat("<array>", 300) + Repeat("</array>", 300)), "<none>", "Plist: nesting too deep"},
    };
    Check(cases);
}

TEST(Plist, EmptyInputAndTheDictionaryForm) {
    boost::any v;
    for (int64_t length : {int64_t{0}, int64_t{-1}}) {
        try {
            ReadPlist(v, "x", length);
            ADD_FAILURE() << "no error for length " << length;
        } catch (const Plist::Error& e) {
            EXPECT_STREQ(e.what(), "Plist: Empty plist data");
        }
    }
    EXPECT_THROW(ReadPlist(v, nullptr, 10), Plist::Error);

    std::map<std::string, boost::any> m{{"old", boost::any(1)}};
    std::string dict = "<plist><dict><key>k</key><integer>3</integer></dict></plist>";
    ReadPlistToMap(m, dict.data(), static_cast<int64_t>(dict.size()));
    EXPECT_EQ(Dump(m), "{k:3}");

    // No root (offset table at 0) or a root that is not a dictionary: the failed cast, map unchanged.
    for (const std::string& bytes : {WithTableOffset(Single("\x09"), 0), Single("\x09")}) {
        try {
            ReadPlistToMap(m, bytes.data(), static_cast<int64_t>(bytes.size()));
            ADD_FAILURE() << "no failed cast";
        } catch (const boost::bad_any_cast& e) {
            EXPECT_STREQ(e.what(), boost::bad_any_cast().what());
        }
        EXPECT_EQ(Dump(m), "{k:3}");
    }
}

TEST(Plist, DatesAreUtcWhateverTheTimeZone) {
    const char* saved = std::getenv("TZ");
    std::string savedTz = saved ? saved : "";
    struct Case {
        int y, mo, d, h, mi, s;
        int64_t expect;  // INT64_MIN: raises
    };
    const Case cases[] = {
        {2001, 1, 1, 0, 0, 0, 978307200},
        {1970, 1, 1, 0, 0, 0, 0},
        {2016, 2, 29, 13, 14, 15, 1456751655},
        {1969, 12, 31, 23, 59, 59, -1},
        {1969, 12, 31, 23, 59, 58, INT64_MIN},
    };
    for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata"}) {
        setenv("TZ", tz, 1);
        tzset();
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(tz) + " " + std::to_string(c.y));
            Plist::Date date;
            if (c.expect == INT64_MIN) {
                EXPECT_THROW(date.set(c.y, c.mo, c.d, c.h, c.mi, c.s), Plist::Error);
            } else {
                date.set(c.y, c.mo, c.d, c.h, c.mi, c.s);
                EXPECT_EQ(date.time, c.expect);
            }
        }
    }
    if (saved) setenv("TZ", savedTz.c_str(), 1); else unsetenv("TZ");
    tzset();
}

TEST(Plist, Base64Decoding) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    const Case cases[] = {
        {"", ""}, {"QQ==", "A"}, {"QUI=", "AB"}, {"QUJD", "ABC"}, {"QUJDRA", "ABCD"},
        {" Q U\nJ\tD ", "ABC"}, {"QQ==QUJD", "A"}, {"+/8=", "\xfb\xff"}, {"Q", ""},
    };
    for (const Case& c : cases) {
        std::vector<char> out = Plist::Base64Decode(c.text);
        EXPECT_EQ(std::string(out.begin(), out.end()), c.bytes) << c.text;
    }
}

TEST(Plist, ListsWrittenByLibplistReadBack) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "IsEncrypted", plist_new_bool(1));
    plist_dict_set_item(root, "Version", plist_new_string("10.0"));
    plist_dict_set_item(root, "Date", plist_new_date(500000000, 0));
    plist_dict_set_item(root, "Count", plist_new_uint(1ull << 40));
    plist_dict_set_item(root, "Ratio", plist_new_real(0.125));
    plist_dict_set_item(root, "BackupKeyBag", plist_new_data("\x01\x02\x03", 3));
    plist_dict_set_item(root, "Name", plist_new_string("\u4e2d\u6587"));
    plist_t apps = plist_new_array();
    for (int i = 0; i < 20; ++i) plist_array_append_item(apps, plist_new_string(("com.example.app" + std::to_string(i)).c_str()));
    plist_dict_set_item(root, "Applications", apps);
    const LibplistForms forms = WrittenByLibplist(root);
    ASSERT_FALSE(forms.bin.empty());
    ASSERT_FALSE(forms.xml.empty());

    std::string expect = "{Applications:[";
    for (int i = 0; i < 20; ++i) expect += (i ? ",\"com.example.app" : "\"com.example.app") + std::to_string(i) + "\"";
    expect += "],BackupKeyBag:<010203>,Count:1099511627776,Date:@1478307200,IsEncrypted:true,Name:\"\u4e2d\u6587\","
              "Ratio:d0.125,Version:\"10.0\"}";
    std::map<std::string, boost::any> fromBin;
    ReadPlistToMap(fromBin, forms.bin.data(), static_cast<int64_t>(forms.bin.size()));
    EXPECT_EQ(Dump(fromBin), expect);

    // XML integers are read as 32-bit numbers, so the large count does not survive that form.
    std::map<std::string, boost::any> fromXml;
    ReadPlistToMap(fromXml, forms.xml.data(), static_cast<int64_t>(forms.xml.size()));
    std::string xmlExpect = expect;
    xmlExpect.replace(xmlExpect.find("1099511627776"), 13, "2147483647");
    EXPECT_EQ(Dump(fromXml), xmlExpect);
}

TEST(PlistFile, TopLevelTextsAndFlagsOfAFileInEitherForm) {
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "Device Name", plist_new_string("Ann's iPhone"));
    plist_dict_set_item(root, "IsEncrypted", plist_new_bool(1));
    plist_dict_set_item(root, "Count", plist_new_uint(3));
    plist_t nested = plist_new_dict();
    plist_dict_set_item(nested, "Inner", plist_new_string("not top-level"));
    plist_dict_set_item(root, "Lockdown", nested);
    const LibplistForms forms = WrittenByLibplist(root);
    testsupport::TempDir dir;
    testsupport::WriteText(dir.File("bin.plist"), forms.bin);
    testsupport::WriteText(dir.File("xml.plist"), forms.xml);
    for (const char* name : {"bin.plist", "xml.plist"}) {
        PlistFileEntries entries;
        ASSERT_TRUE(ReadPlistFileEntries(dir.File(name), entries)) << name;
        EXPECT_EQ(entries.texts, (std::map<std::string, std::string>{{"Device Name", "Ann's iPhone"}})) << name;
        EXPECT_EQ(entries.flags, (std::map<std::string, bool>{{"IsEncrypted", true}})) << name;
    }

    testsupport::WriteText(dir.File("empty.plist"), "");
    testsupport::WriteText(dir.File("array.plist"), Single(BplistBytes().Array({})));
    testsupport::WriteText(dir.File("deep.plist"), "<plist>" + Repeat("<array>", 300) + Repeat("</array>", 300) + "</plist>");
    for (const char* name : {"missing.plist", "", "empty.plist", "array.plist", "deep.plist"}) {
        PlistFileEntries entries;
        entries.texts["kept"] = "as it was";
        EXPECT_FALSE(ReadPlistFileEntries(*name ? dir.File(name) : dir.path(), entries)) << name;
        EXPECT_EQ(entries.texts.size(), 1u) << name;
    }
}
