// `ravelbox sms` end to end on generated backups of both index layouts.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "backupgen/SmsDb.h"
#include "support/HostRun.h"
#include "support/TestSupport.h"

namespace {

// Standard output of the command, and its exit code.
std::pair<int, std::string> Ravelbox(const std::string& arguments) {
    testsupport::CommandRun run = testsupport::RunRavelbox(arguments);
    return {run.exitCode, run.out};
}

TEST(SmsCommandTest, ListsConversationsAndMessagesOfGeneratedBackups) {
    // Major 9 keeps files directly in the backup folder, while 10 and 11 use subfolders. Major 11
    // is listed besides 10 because its message dates are stored in nanoseconds, and the expected
    // times are the same for each.
    for (int major : {9, 10, 11}) {
        SCOPED_TRACE(major);
        testsupport::TempDir dir;
        const std::string folder = dir.File("backup");
        std::string error;
        ASSERT_TRUE(backupgen::WriteSmsBackup(folder, backupgen::SampleSmsBackup(major), &error)) << error;

        auto [code, text] = Ravelbox("sms '" + folder + "'");
        ASSERT_EQ(code, 0);
        // The restored message is included in its conversation's count and in the total: 2 + 3 + 4
        // gives 9. The bracket appears only where something was restored.
        EXPECT_EQ(text,
                  "0  Weekend  iMessage  2 messages\n"
                  "1  friend@example.com  iMessage  3 messages (1 restored)\n"
                  "2  +8613800000001  iMessage  4 messages\n"
                  "3 conversations, 9 messages\n");

        // Comparing the whole output shows that the JSON form has no summary line. The option
        // stands after the folder here and --messages before it in the next run.
        auto [jsonCode, json] = Ravelbox("sms '" + folder + "' --json");
        ASSERT_EQ(jsonCode, 0);
        EXPECT_EQ(json,
                  "{\"index\": 0, \"identifier\": \"Weekend\", \"service\": \"iMessage\", \"messages\": 2, \"deleted\": 0}\n"
                  "{\"index\": 1, \"identifier\": \"friend@example.com\", \"service\": \"iMessage\", \"messages\": 3, "
                  "\"deleted\": 1}\n"
                  "{\"index\": 2, \"identifier\": \"+8613800000001\", \"service\": \"iMessage\", \"messages\": 4, "
                  "\"deleted\": 0}\n");

        auto [messagesCode, messages] = Ravelbox("sms --messages '" + folder + "' --json");
        ASSERT_EQ(messagesCode, 0);
        // The file id is computed from domain and relative path, in the same way as the generator
        // names the stored file, so the expected path follows the sample.
        const std::string picture = backupgen::FileId("MediaDomain",
                                                      "Library/SMS/Attachments/5f/15/"
                                                      "at_0_3C1D2E4F-5A6B-4C7D-8E9F-0A1B2C3D4E5F/IMG_0001.JPG");
        // With major 10 and up the file lies in a subfolder named after the first two characters
        // of its id; with 9 it lies at the top.
        const std::string where = major >= 10 ? picture.substr(0, 2) + "/" + picture : picture;
        EXPECT_NE(messages.find("{\"date\": \"2020-01-01T03:21:00Z\", \"from_me\": true, \"text\": \"I do.\", "
                                "\"deleted\": false, \"attachments\": []}"),
                  std::string::npos)
            << messages;
        // A message that is only a picture has an empty text, and its attachment path leads into
        // the backup itself.
        EXPECT_NE(messages.find("{\"date\": \"2020-01-01T01:01:00Z\", \"from_me\": false, \"text\": \"\", \"deleted\": "
                                "false, \"attachments\": [{\"name\": \"IMG_0001.JPG\", \"mime_type\": \"image/jpeg\", "
                                "\"path\": \"" + folder + "/" + where + "\"}]}"),
                  std::string::npos)
            << messages;
        // These four bytes are one emoji in UTF-8. They have to come out unescaped and unbroken in
        // the JSON.
        EXPECT_NE(messages.find("\"text\": \"Sure \xF0\x9F\x99\x82\""), std::string::npos);
        // The deleted row comes back from free space, with its own date, and is marked.
        EXPECT_NE(messages.find("{\"date\": \"2020-01-01T02:10:00Z\", \"from_me\": false, \"text\": \"This one was "
                                "deleted.\", \"deleted\": true, \"attachments\": []}"),
                  std::string::npos)
            << messages;
        // First and last occurrence at the same place means that there is just one. Together with
        // the check above, the deleted row is restored once and no live row is marked.
        EXPECT_EQ(messages.find("\"deleted\": true"), messages.rfind("\"deleted\": true"));

        auto [plainCode, plain] = Ravelbox("sms '" + folder + "' --messages");
        ASSERT_EQ(plainCode, 0);
        // In the text form the direction is a word, sent or received, and a restored row has its
        // mark right after that word.
        EXPECT_NE(plain.find("  2020-01-01T00:03:00Z  sent  Yes, ten o'clock.\n"), std::string::npos) << plain;
        EXPECT_NE(plain.find("  2020-01-01T00:00:00Z  received  Are we still on for Saturday?\n"), std::string::npos);
        EXPECT_NE(plain.find("  2020-01-01T02:10:00Z  received (restored)  This one was deleted.\n"), std::string::npos);
    }
}

TEST(SmsCommandTest, ABackupWithoutSmsDbIsOneLineAndExitCode1) {
    testsupport::TempDir dir;
    backupgen::SmsBackupPlan plan;
    plan.withSmsDb = false;
    ASSERT_TRUE(backupgen::WriteSmsBackup(dir.File("backup"), plan));
    for (const char* json : {"", " --json"}) {
        // The runner is called directly because the helper above drops standard error, which is
        // compared here as a whole.
        const testsupport::CommandRun run = testsupport::RunRavelbox("sms '" + dir.File("backup") + "'" + json);
        EXPECT_EQ(run.exitCode, 1) << json;
        EXPECT_EQ(run.out, "") << json;
        EXPECT_EQ(run.err, "ravelbox: no SMS database (sms.db) in this backup\n") << json;
    }
    // A folder that does not exist is an error with code 2, unlike a readable backup without
    // messages, which gives 1.
    auto [missingCode, missing] = Ravelbox("sms '" + dir.File("nowhere") + "'");
    EXPECT_EQ(missingCode, 2);
    EXPECT_EQ(missing, "");
}

}  // namespace
