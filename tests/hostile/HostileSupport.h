// Shared by the hostile-backup suites: a parent folder holding BACKUP_DIR ("backup"), WORK_DIR ("work")
// and whatever a case places beside them, the sample host's commands run over it with a listing of
// everything outside WORK_DIR and BACKUP_DIR/zelmora taken before and after, and the device opened
// directly over the same folder. Each case states its answer.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "Common/GeneralFunction.h"
#include "backupgen/BackupGen.h"
#include "backupgen/Encrypt.h"
#include "backupgen/Keybag.h"
#include "backupgen/Mbdb.h"
#include "backupgen/SmsDb.h"
#include "device/TestHost.h"
#include "ravelbox/IContactManager.h"
#include "ravelbox/ISmsManager.h"
#include "ravelbox/Ravelbox.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

extern char** environ;

namespace hostile {

// What the sample host answers: its exit code and a text its output or error must hold ("" for an
// empty output).
struct Answer {
    int exitCode;
    std::string text;
};

// What the device answers when opened directly: the load results of the SMS and contact managers and
// how many threads and contacts they hold.
struct DeviceAnswer {
    int password = 0;
    int sms = 0;
    int threads = 0;
    int contacts = 0;
    int people = 0;
};

class HostileTest : public ::testing::Test {
protected:
    HostileTest() : exe(dir.File("work")) {}
    ~HostileTest() override { CloseDevice(); }

    std::string Backup() const { return dir.File("backup"); }
    std::string Work() const { return dir.File("work"); }
    std::string Outside(const std::string& name) const { return dir.File(name); }
    // The stored path of a file in the backup, in the layout of the given major.
    std::string Stored(const std::string& domain, const std::string& relativePath, int major) const {
        const std::string id = backupgen::FileId(domain, relativePath);
        return major <= 9 ? Backup() + "/" + id : Backup() + "/" + id.substr(0, 2) + "/" + id;
    }

    // The sample plan of a version: its usual files and the SMS side with its address book.
    static backupgen::BackupPlan SamplePlan(const std::string& productVersion) {
        backupgen::BackupPlan plan;
        plan.device.productVersion = productVersion;
        plan.files = backupgen::SampleFiles();
        EXPECT_TRUE(backupgen::SmsBackupItems(backupgen::SampleSmsBackup(std::atoi(productVersion.c_str())), plan.files));
        return plan;
    }

    // BACKUP_DIR written anew from the plan in the layout of its version, with an empty WORK_DIR beside
    // it; encrypted under the password unless it is empty, and the password put in WORK_DIR/password.txt.
    void WriteBackupDir(const backupgen::BackupPlan& plan, const std::string& password = std::string()) {
        const bool flat = std::atoi(plan.device.productVersion.c_str()) <= 9;
        std::filesystem::remove_all(Backup());
        std::filesystem::remove_all(Work());
        std::filesystem::create_directories(Work());
        if (password.empty()) {
            ASSERT_TRUE(flat ? backupgen::WriteMbdbBackup(Backup(), plan) : backupgen::WriteBackup(Backup(), plan));
            return;
        }
        backupgen::KeybagOptions options;
        options.password = password;
        options.secondStage = backupgen::HasSecondStage(plan.device.productVersion);
        ASSERT_TRUE(flat ? backupgen::WriteEncryptedMbdbBackup(Backup(), plan, options)
                         : backupgen::WriteEncryptedBackup(Backup(), plan, options));
        testsupport::WriteText(Work() + "/password.txt", password + "\n");
    }

    // The listing of the parent folder without WORK_DIR and BACKUP_DIR/zelmora.
    std::map<std::string, std::string> Listing() const {
        std::map<std::string, std::string> listing = testsupport::Snapshot(dir.path());
        for (auto it = listing.begin(); it != listing.end();) {
            const std::string& path = it->first;
            const bool mine = path == "work" || path.rfind("work/", 0) == 0 || path == "backup/zelmora" ||
                              path.rfind("backup/zelmora/", 0) == 0;
            it = mine ? listing.erase(it) : std::next(it);
        }
        return listing;
    }

    // The paths that differ between two listings, one a line.
    static std::string Changed(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
        std::string changed;
        for (const auto& entry : before) {
            auto it = after.find(entry.first);
            if (it == after.end()) changed += "gone: " + entry.first + "\n";
            else if (it->second != entry.second) changed += "changed: " + entry.first + "\n";
        }
        for (const auto& entry : after)
            if (!before.count(entry.first)) changed += "new: " + entry.first + "\n";
        return changed;
    }

    // Runs `ravelbox ARGUMENTS` ("{B}" stands for the backup's path, "{W}" for WORK_DIR's), checks that
    // nothing outside the two folders changed and that the run gives the answer: its exit code, and a
    // text its output or error holds ("" for an empty output).
    testsupport::CommandRun Run(std::string arguments, const Answer& answer, const std::string& what = "") {
        for (size_t at; (at = arguments.find("{B}")) != std::string::npos;)
            arguments.replace(at, 3, testsupport::Quote(Backup()));
        for (size_t at; (at = arguments.find("{W}")) != std::string::npos;)
            arguments.replace(at, 3, testsupport::Quote(Work()));
        const std::map<std::string, std::string> before = Listing();
        testsupport::CommandRun run = testsupport::RunRavelbox(arguments);
        EXPECT_EQ(Changed(before, Listing()), "") << what << ": ravelbox " << arguments << " changed the folder around it";
        EXPECT_EQ(run.exitCode, answer.exitCode) << what << ": ravelbox " << arguments << "\n" << run.out << run.err;
        if (answer.text.empty())
            EXPECT_EQ(run.out, "") << what << ": ravelbox " << arguments;
        else
            EXPECT_NE((run.out + run.err).find(answer.text), std::string::npos)
                << what << ": ravelbox " << arguments << "\n" << run.out << run.err;
        return run;
    }

    // The device over the backup, as a host opens it: the password when one is given, the connect task,
    // then the SMS and contact loads. Nothing outside the two folders changes.
    DeviceAnswer Open(const std::string& productVersion, const std::string& password = std::string(),
                      const std::string& what = "") {
        const std::map<std::string, std::string> before = Listing();
        DeviceAnswer answer;
        host.backupPath = Utf8ToWide(Backup());
        host.productVersion = productVersion;
        host.iosMajor = std::atoi(productVersion.c_str());
        host.encrypted = !password.empty();
        device = CRavelboxFactory::GetInstance(&host, false);
        if (!device) {
            ADD_FAILURE() << what << ": no device";
            return answer;
        }
        if (!password.empty()) answer.password = device->SetiTunesBackupPassword(password);
        ITask* connect = device->CreateBackupConnectTask(nullptr);
        if (connect) connect->Dowork();
        delete connect;
        ISmsManager* sms = nullptr;
        device->GetSmsManager(&sms, nullptr);
        if (sms) {
            answer.sms = sms->LoadSms(nullptr);
            answer.threads = sms->GetCount();
            sms->Release();
        }
        IContactManager* contacts = nullptr;
        device->GetContactManager(&contacts, nullptr);
        if (contacts) {
            answer.contacts = contacts->LoadContact();
            answer.people = contacts->GetCount();
            contacts->Release();
        }
        CloseDevice();
        EXPECT_EQ(Changed(before, Listing()), "") << what << ": the device changed the folder around it";
        return answer;
    }

    // Starts `ravelbox ARGUMENTS...` (with `environment`, "NAME=value", added when given), waits until
    // `reached` says the run got there, then kills it with SIGKILL. True when it was killed; false when
    // it ended by itself first.
    bool KillWhen(const std::vector<std::string>& arguments, const std::function<bool()>& reached,
                  const std::string& environment = std::string()) {
        const std::string program = std::string(RAVELBOX_BINARY_DIR) + "/host/ravelbox";
        std::vector<std::string> args = {program};
        args.insert(args.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::vector<std::string> env;
        if (!environment.empty()) env.push_back(environment);
        for (char** e = environ; *e; ++e) env.push_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(&e[0]);
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return false;
        }
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!reached() && std::chrono::steady_clock::now() < deadline) {
            if (waitpid(child, &status, WNOHANG) == child) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }

    void CloseDevice() {
        if (device) device->Release(&host);
        device = nullptr;
    }

    testsupport::TempDir dir;
    testsupport::ScopedExeFolder exe;  // the library's log and configuration go to WORK_DIR
    testsupport::TestHost host;
    IDevice* device = nullptr;
};

// Runs SQL on a database file of the test's own making.
inline void Sql(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK) << path;
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Puts bytes that are no database at path (sql empty), or a database made by sql, in place of what
// was there.
inline void WriteHostileDatabase(const std::string& path, const std::string& sql) {
    std::filesystem::remove(path);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (sql.empty()) {
        testsupport::WriteText(path, std::string(4096, 'z'));
        return;
    }
    testsupport::WriteText(path, "");
    Sql(path, sql);
}

}  // namespace hostile
