// Seeds for plist_fuzz: a few small binary lists (every object kind, shared and wide references,
// long counts) and XML lists, written into the corpus folder given as the first argument.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "backupgen/PlistBytes.h"

using backupgen::BplistBytes;

namespace {

bool Write(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::ofstream out(folder + "/" + name, std::ios::binary);
    out << bytes;
    return static_cast<bool>(out);
}

// A dictionary of every object kind, with an array that shares some of its values.
std::string EveryKind(int refSize, int offsetSize) {
    BplistBytes b(refSize);
    b.Add("");  // the root, set once the children have indexes
    const std::vector<std::string> objects = {
        BplistBytes::Bool(true),        BplistBytes::Bool(false),      BplistBytes::Int(-1),
        BplistBytes::Int(70000),        BplistBytes::Real(1.5),        BplistBytes::Real32(2.5f),
        BplistBytes::Date(500000000.0), BplistBytes::Data("\x01\x02"), BplistBytes::Ascii(std::string(16, 'a')),
        BplistBytes::Utf16(u"\u4e2d\U0001F600"),
    };
    std::vector<uint64_t> keys, values;
    for (size_t i = 0; i < objects.size(); ++i) {
        keys.push_back(b.Add(BplistBytes::Ascii("k" + std::to_string(i))));
        values.push_back(b.Add(objects[i]));
    }
    keys.push_back(b.Add(BplistBytes::Ascii("list")));
    values.push_back(b.Add(b.Array({values[0], values[2], values[8], values[9]})));
    b.Set(0, b.Dict(keys, values));
    return b.Build(offsetSize);
}

// The shape of a backup's Manifest.plist: nested dictionaries with data and a date.
std::string ManifestLike() {
    BplistBytes b;
    b.Add("");
    uint64_t apps = b.Add("");
    uint64_t bundle = b.Add(BplistBytes::Ascii("com.example.app"));
    uint64_t container = b.Add(BplistBytes::Ascii("ContainerContentClass"));
    uint64_t data = b.Add(BplistBytes::Ascii("Data/Application"));
    b.Set(apps, b.Dict({bundle}, {b.Add(b.Dict({container}, {data}))}));
    std::vector<uint64_t> keys = {b.Add(BplistBytes::Ascii("Applications")), b.Add(BplistBytes::Ascii("BackupKeyBag")),
                                  b.Add(BplistBytes::Ascii("Date")), b.Add(BplistBytes::Ascii("IsEncrypted")),
                                  b.Add(BplistBytes::Ascii("Version"))};
    std::vector<uint64_t> values = {apps, b.Add(BplistBytes::Data(std::string(40, '\x5a'))),
                                    b.Add(BplistBytes::Date(600000000.0)), b.Add(BplistBytes::Bool(true)),
                                    b.Add(BplistBytes::Ascii("10.0"))};
    b.Set(0, b.Dict(keys, values));
    return b.Build();
}

const char kXmlHead[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const std::string xmlHead = kXmlHead;
    bool ok = Write(folder, "seed-every-kind.bplist", EveryKind(1, 1)) &&
              Write(folder, "seed-wide.bplist", EveryKind(2, 4)) &&
              Write(folder, "seed-manifest.bplist", ManifestLike()) &&
              Write(folder, "seed-dict.xml",
                    xmlHead + "<dict>\n\t<key>IsEncrypted</key>\n\t<true/>\n\t<key>Version</key>\n\t<string>9.0</string>\n"
                              "\t<key>Date</key>\n\t<date>2016-07-01T12:00:00Z</date>\n\t<key>Keys</key>\n"
                              "\t<data>\n\tAAEC\n\t</data>\n\t<key>N</key>\n\t<integer>-3</integer>\n"
                              "\t<key>R</key>\n\t<real>0.5</real>\n</dict>\n</plist>\n") &&
              Write(folder, "seed-array.xml", xmlHead + "<array><false/><string>a</string><array/></array>\n</plist>\n");
    if (!ok) {
        std::fprintf(stderr, "cannot write seeds into %s\n", folder.c_str());
        return 1;
    }
    return 0;
}
