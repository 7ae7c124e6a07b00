// backupgen OUT_DIR [options]: writes a generated backup folder.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "backupgen/AddressBook.h"
#include "backupgen/AppStore.h"
#include "backupgen/BackupGen.h"
#include "backupgen/CallHistory.h"
#include "backupgen/Encrypt.h"
#include "backupgen/Keybag.h"
#include "backupgen/ICloud.h"
#include "backupgen/Mbdb.h"
#include "backupgen/SmsDb.h"

namespace {

// Returns 2 so that main can end with "return Usage(...)": a wrong command line exits with 2, a
// failed build or write with 1.
int Usage(const char* program) {
    std::fprintf(stderr,
                 "usage: %s OUT_DIR [options]\n"
                 "  --product-version V   iOS version of the device (default 10.3.1)\n"
                 "  --device-name NAME    name of the device\n"
                 "  --encrypted           mark the backup as encrypted in Manifest.plist\n"
                 "  --password PASSWORD   encrypted, with a keybag under PASSWORD in Manifest.plist\n"
                 "                        (every file encrypted, and from 10.2 on Manifest.db too)\n"
                 "  --real-iterations     the keybag's real PBKDF2 counts instead of small ones\n"
                 "  --files N             add N generated files to the sample ones\n"
                 "  --no-folders          leave the folder rows out of Manifest.db\n"
                 "  --mbdb                the iOS 9 layout: Manifest.mbdb, files flat (default version 9.3.5)\n"
                 "  --icloud              a downloaded iCloud folder: iCloudData.db and the files, flat for\n"
                 "                        --product-version 9.x, else in two-character sub-folders (default 10)\n"
                 "  --sms                 add sms.db, the address books and an attachment (sample chats)\n"
                 "  --calls               add the call databases of the version (sample calls, one deleted)\n"
                 "  --contacts            add the address books with sample contacts and a photo\n"
                 "  --whatsapp-version V  list WhatsApp with version V in Info.plist\n"
                 "  --chat APP            add APP's sample chat store (whatsapp, kik, line); repeatable\n"
                 "  --hash-cache FILE     with --mbdb: also write the local hash cache of the backup's files\n",
                 program);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // OUT_DIR has to come before the options. A first argument that starts with '-' is taken for
    // an option in its place, so "backupgen --sms out" ends here.
    if (argc < 2 || argv[1][0] == '-') return Usage(argv[0]);
    backupgen::BackupPlan plan;
    plan.files = backupgen::SampleFiles();
    long generated = 0;
    const char* password = nullptr;
    bool realIterations = false;
    // One variable for both layout options, so when --mbdb and --icloud are both given the later
    // one wins.
    enum class Layout { ManifestDb, Mbdb, ICloud } layout = Layout::ManifestDb;
    // The device has a default version, so the plan alone cannot tell whether the user chose one.
    // The layouts with a default of their own need to know.
    bool versionGiven = false;
    bool sms = false;
    bool calls = false;
    bool contacts = false;
    const char* hashCache = nullptr;
    std::vector<std::string> chats;
    for (int i = 2; i < argc; ++i) {
        std::string option = argv[i];
        // Only tells that another argument follows, not that it looks like a value: "--device-name
        // --sms" names the device "--sms". A value option at the very end fails this test and
        // falls through to the unknown-option branch.
        bool hasValue = i + 1 < argc;
        if (option == "--product-version" && hasValue) {
            plan.device.productVersion = argv[++i];
            versionGiven = true;
        } else if (option == "--device-name" && hasValue) {
            plan.device.deviceName = argv[++i];
        } else if (option == "--encrypted") {
            plan.device.encrypted = true;
        } else if (option == "--password" && hasValue) {
            password = argv[++i];
        } else if (option == "--real-iterations") {
            realIterations = true;
        } else if (option == "--files" && hasValue) {
            char* end = nullptr;
            generated = std::strtol(argv[++i], &end, 10);
            // strtol leaves end at the first character it could not read, so "12x" is refused
            // because *end is 'x', and "-3" because it is negative.
            if (!end || *end || generated < 0) return Usage(argv[0]);
        } else if (option == "--no-folders") {
            plan.addFolders = false;
        } else if (option == "--mbdb") {
            layout = Layout::Mbdb;
        } else if (option == "--sms") {
            sms = true;
        } else if (option == "--calls") {
            calls = true;
        } else if (option == "--contacts") {
            contacts = true;
        } else if (option == "--hash-cache" && hasValue) {
            hashCache = argv[++i];
        } else if (option == "--whatsapp-version" && hasValue) {
            plan.device.whatsAppVersion = argv[++i];
        } else if (option == "--chat" && hasValue) {
            chats.push_back(argv[++i]);
        } else if (option == "--icloud") {
            layout = Layout::ICloud;
        } else {
            std::fprintf(stderr, "backupgen: unknown option '%s'\n", option.c_str());
            return Usage(argv[0]);
        }
    }
    // Done after the loop, so the order of --mbdb and --product-version does not matter, and
    // before the version is first read: the keybag stage and the sample databases below all follow
    // from it.
    if (layout == Layout::Mbdb && !versionGiven) plan.device.productVersion = "9.3.5";
    // The cache is written in the Mbdb branch alone. Without this test the option would be dropped
    // silently in the other layouts.
    if (hashCache && layout != Layout::Mbdb) {
        std::fprintf(stderr, "backupgen: --hash-cache goes with --mbdb\n");
        return Usage(argv[0]);
    }
    backupgen::KeybagOptions options;
    if (password) {
        // iOS 10.2 brought the keybag's second PBKDF2 stage.
        bool secondStage = backupgen::HasSecondStage(plan.device.productVersion);
        // Real() replaces the whole options object, so it has to come before the two assignments
        // below, which serve the small counts as well.
        if (realIterations) options = backupgen::KeybagOptions::Real(password, secondStage);
        options.password = password;
        options.secondStage = secondStage;
        plan.device.encrypted = true;  // the keybag comes with the encrypted files
    }
    // Names and contents depend on n alone, so equal arguments give equal files: n = 12 becomes
    // Library/Generated/file000012.txt. Six digits is a minimum width. The longest 64-bit number
    // makes 45 characters, which still fits in name.
    for (long n = 0; n < generated; ++n) {
        backupgen::BackupFile file;
        file.domain = "HomeDomain";
        char name[64];
        std::snprintf(name, sizeof name, "Library/Generated/file%06ld.txt", n);
        file.relativePath = name;
        file.content = std::string("generated file ") + name + "\n";
        plan.files.push_back(file);
    }
    std::string smsError;
    // atoi stops at the first dot, so "10.3.1" gives 10. The sample plan is made on every run but
    // reaches plan.files only with --sms.
    backupgen::SmsBackupPlan smsPlan = backupgen::SampleSmsBackup(std::atoi(plan.device.productVersion.c_str()));
    if (contacts) smsPlan.people.clear();  // the contacts' address books take their place
    // The && keeps the builder from running unless its option was given. The calls and contacts
    // below work the same way, each adding its items to plan.files.
    if (sms && !backupgen::SmsBackupItems(smsPlan, plan.files, &smsError)) {
        std::fprintf(stderr, "backupgen: could not build sms.db: %s\n", smsError.c_str());
        return 1;
    }
    std::string callsError;
    if (calls && !backupgen::CallHistoryItems(
                     backupgen::SampleCallHistory(std::atoi(plan.device.productVersion.c_str())), plan.files, &callsError)) {
        std::fprintf(stderr, "backupgen: could not build the call databases: %s\n", callsError.c_str());
        return 1;
    }
    std::string contactsError;
    // The sample is asked for with 10 whatever the device, and only iosMajor is then set to the
    // device's version, so the sample book starts out the same for each version.
    backupgen::AddressBookPlan book = backupgen::SampleContactsBackup(10).book;
    book.iosMajor = std::atoi(plan.device.productVersion.c_str());  // the full-text table of that version
    if (contacts && !backupgen::ContactsBackupItems(book, true, plan.files, &contactsError)) {
        std::fprintf(stderr, "backupgen: could not build the address books: %s\n", contactsError.c_str());
        return 1;
    }
    // App names are first checked here, not while the options are read. Nothing has been written
    // to OUT_DIR yet, so an unknown app (exit code 2) or a failed build (1) leaves it as it was.
    // Naming an app twice adds its store twice.
    for (const std::string& app : chats) {
        backupgen::AppStore store;
        backupgen::BackupFile file;
        std::string error;
        if (!backupgen::SampleChatStore(app, store)) {
            std::fprintf(stderr, "backupgen: no sample chat store for '%s'\n", app.c_str());
            return Usage(argv[0]);
        }
        if (!backupgen::AppStoreFile(store, file, &error)) {
            std::fprintf(stderr, "backupgen: could not build the %s store: %s\n", app.c_str(), error.c_str());
            return 1;
        }
        plan.files.push_back(file);
    }
    bool written = false;
    // The layout is tested before the password, so the keybag options reach only the Mbdb and
    // Manifest.db writers. The iCloud writer gets neither them nor plan.device.
    if (layout == Layout::Mbdb) {
        written = password ? backupgen::WriteEncryptedMbdbBackup(argv[1], plan, options)
                           : backupgen::WriteMbdbBackup(argv[1], plan);
        // Written only after the backup itself succeeded. Its result replaces written, so a failed
        // cache fails the whole run.
        if (written && hashCache) written = backupgen::WriteHashCache(hashCache, backupgen::HashCacheOf(plan.files));
    } else if (layout == Layout::ICloud) {
        std::vector<backupgen::ICloudFile> downloads;
        // Domain, path and content are all that is carried over from each file of the plan.
        for (const backupgen::BackupFile& file : plan.files) {
            backupgen::ICloudFile download;
            download.domain = file.domain;
            download.relativePath = file.relativePath;
            download.content = file.content;
            downloads.push_back(download);
        }
        // Added on every run, so the iCloud folder lists one entry more than the plan has files.
        downloads.push_back(backupgen::ICloudRowWithoutDomain());
        // Picks the folder layout: "--product-version 9.3.5" gives 9, and no version at all gives
        // 10.
        const int major = versionGiven ? std::atoi(plan.device.productVersion.c_str()) : 10;
        written = backupgen::WriteICloudBackup(argv[1], downloads, major);
    } else if (password) {
        written = backupgen::WriteEncryptedBackup(argv[1], plan, options);
    } else {
        written = backupgen::WriteBackup(argv[1], plan);
    }
    if (!written) {
        std::fprintf(stderr, "backupgen: could not write the backup to '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
