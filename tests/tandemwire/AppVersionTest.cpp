// Tandemwire's GetAppVersion over generated Info.plist files: the version WhatsApp's metadata names,
// cut to 63 characters, and a buffer left alone whenever a step is missing.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "backupgen/BackupGen.h"
#include "support/TestSupport.h"
#include "tandemwire/AppVersion.h"

namespace {

// Each case builds a backup folder of its own, optionally writes an Info.plist into it and lets
// GetAppVersion fill a buffer that already holds a marker text. If the version is found the marker
// is replaced, otherwise it has to survive, so one comparison covers both outcomes. The same
// folder then serves two calls that must not write. After the table come two hand-written files
// whose content fails at different depths.
std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

TEST(AppVersionTest, ReadsWhatsAppsVersionOrLeavesTheBufferAlone) {
    testsupport::TempDir dir;
    struct Case { const char* name; std::string version; bool infoPlist; std::string want; };
    const std::string seventy(70, '7');
    int n = 0;
    for (const Case& c : {Case{"listed", "2.19.1", true, "2.19.1"}, Case{"70 characters", seventy, true, seventy.substr(0, 63)},
                          Case{"not listed", "", true, "untouched"}, Case{"no Info.plist", "", false, "untouched"}}) {
        // The counter gives the folders b0 to b3, so the case without an Info.plist cannot pick up
        // a file an earlier case wrote.
        const std::string folder = dir.File("b" + std::to_string(n++));
        std::filesystem::create_directories(folder);
        backupgen::DeviceDescription device;
        device.whatsAppVersion = c.version;
        // The odd spelling of the file name is deliberate input: the version must be found
        // whatever the case of its letters, even on a file system that tells them apart.
        if (c.infoPlist) backupgen::WriteFileBytes(folder + "/info.PLIST", backupgen::InfoPlistXml(device));
        TandemwireAppContext context;
        context.backupFolder = Wide(folder);
        char buffer[kTandemwireVersionSize];
        std::memset(buffer, 0, sizeof buffer);
        std::strcpy(buffer, "untouched");
        GetAppVersion(&context, kTandemwireAppWhatsApp, buffer);
        EXPECT_EQ(std::string(buffer), c.want) << c.name;
        // The marker is put back because the call above may have replaced it; both calls below
        // share the one check after them.
        std::strcpy(buffer, "untouched");
        GetAppVersion(&context, 3, buffer);  // another application kind
        GetAppVersion(nullptr, kTandemwireAppWhatsApp, buffer);
        EXPECT_EQ(std::string(buffer), "untouched") << c.name;
    }
    // A metadata entry that is no property list, and an Info.plist that is none.
    const std::string folder = dir.File("odd");
    std::filesystem::create_directories(folder);
    TandemwireAppContext context;
    context.backupFolder = Wide(folder);
    for (const std::string& text :
         {std::string("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>Applications</key><dict>"
                      "<key>net.whatsapp.WhatsApp</key><dict><key>iTunesMetadata</key><data>bm90IGEgcGxpc3Q=</data>"
                      "</dict></dict></dict></plist>"),
          std::string(100, '\xff')}) {
        testsupport::WriteText(folder + "/Info.plist", text);
        char buffer[kTandemwireVersionSize] = "untouched";
        GetAppVersion(&context, kTandemwireAppWhatsApp, buffer);
        EXPECT_EQ(std::string(buffer), "untouched");
    }
}

}  // namespace
