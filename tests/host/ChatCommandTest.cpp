// The chat commands' printer over a fake manager: the fixed keys and the manager's index, items only
// with --messages, released conversations skipped, unknown dates and directions, the text form with a
// text's further lines indented, and the absent and unreadable lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ChatCommand.h"

namespace {

class FakeChat : public ChatSource {
public:
    ChatLoad Load(std::string& error) override {
        error = loadError;
        return load;
    }
    int Count() override { return static_cast<int>(conversations.size()) + 1; }
    bool Read(int index, ChatConversation& out) override {
        if (index == 1) return false;  // released by the host
        out = conversations[static_cast<size_t>(index == 0 ? 0 : index - 1)];
        return true;
    }

    ChatLoad load = ChatLoad::Loaded;
    std::string loadError;
    std::vector<ChatConversation> conversations;
};

FakeChat TwoChats() {
    FakeChat chat;
    ChatConversation first;
    first.name = "Ann \"A\"";
    first.extras = {{"jid", "\"4912345\""}};
    ChatItem sent;
    sent.hasDate = true;
    sent.appleSeconds = 0;
    sent.fromMe = 1;
    sent.text = "hi\nthere";
    sent.extras = {{"status", "3"}};
    ChatItem restored;
    restored.text = "gone";
    restored.deleted = true;
    first.items = {sent, restored};
    ChatConversation second;
    second.name = "Bob";
    ChatItem received;
    received.hasDate = true;
    received.appleSeconds = 600;
    received.fromMe = 0;
    received.text = "yo";
    second.items = {received};
    chat.conversations = {first, second};
    return chat;
}

struct Printed {
    int code;
    std::string out;
    std::string err;
};

Printed Print(FakeChat& chat, bool messages, bool json) {
    char* outText = nullptr;
    char* errText = nullptr;
    size_t outSize = 0, errSize = 0;
    FILE* out = open_memstream(&outText, &outSize);
    FILE* err = open_memstream(&errText, &errSize);
    Printed printed;
    printed.code = PrintChat("kik", chat, messages, json, out, err);
    std::fclose(out);
    std::fclose(err);
    printed.out = outText;
    printed.err = errText;
    std::free(outText);
    std::free(errText);
    return printed;
}

TEST(ChatCommandTest, JsonLinesWithAndWithoutItems) {
    FakeChat chat = TwoChats();
    Printed plain = Print(chat, false, true);
    EXPECT_EQ(plain.code, 0);
    EXPECT_EQ(plain.out,
              "{\"index\": 0, \"app\": \"kik\", \"thread\": \"Ann \\\"A\\\"\", \"messages\": 2, \"deleted\": 1, "
              "\"jid\": \"4912345\"}\n"
              "{\"index\": 2, \"app\": \"kik\", \"thread\": \"Bob\", \"messages\": 1, \"deleted\": 0}\n");
    Printed full = Print(chat, true, true);
    EXPECT_EQ(full.out,
              "{\"index\": 0, \"app\": \"kik\", \"thread\": \"Ann \\\"A\\\"\", \"messages\": 2, \"deleted\": 1, "
              "\"jid\": \"4912345\", \"items\": [{\"date\": \"2001-01-01T00:00:00Z\", \"from_me\": true, \"text\": "
              "\"hi\\u000athere\", \"deleted\": false, \"status\": 3}, {\"date\": null, \"from_me\": null, \"text\": "
              "\"gone\", \"deleted\": true}]}\n"
              "{\"index\": 2, \"app\": \"kik\", \"thread\": \"Bob\", \"messages\": 1, \"deleted\": 0, \"items\": "
              "[{\"date\": \"2001-01-01T00:10:00Z\", \"from_me\": false, \"text\": \"yo\", \"deleted\": false}]}\n");
    EXPECT_EQ(full.err, "");
}

TEST(ChatCommandTest, TextForm) {
    FakeChat chat = TwoChats();
    EXPECT_EQ(Print(chat, false, false).out,
              "0  Ann \"A\"  2 messages (1 restored)\n2  Bob  1 messages (0 restored)\n2 conversations, 3 messages\n");
    EXPECT_EQ(Print(chat, true, false).out,
              "0  Ann \"A\"  2 messages (1 restored)\n"
              "  2001-01-01T00:00:00Z  sent  hi\n"
              "                              there\n"
              "  -  -  [restored]  gone\n"
              "2  Bob  1 messages (0 restored)\n"
              "  2001-01-01T00:10:00Z  received  yo\n"
              "2 conversations, 3 messages\n");
}

TEST(ChatCommandTest, AbsentUnreadableAndOutOfRangeDates) {
    struct Case {
        ChatLoad load;
        const char* error;
        int code;
        const char* err;
    };
    for (const Case& c : {Case{ChatLoad::Absent, "", 1, "ravelbox: no kik data in this backup\n"},
                          Case{ChatLoad::Absent, "no kik.sqlite in this backup", 1, "ravelbox: no kik.sqlite in this backup\n"},
                          Case{ChatLoad::Unreadable, "", 2,
                               "ravelbox: kik data cannot be read: damaged, cut short or not a database\n"},
                          Case{ChatLoad::Unreadable, "kik.sqlite has no ZKIKMESSAGE table", 2,
                               "ravelbox: kik.sqlite has no ZKIKMESSAGE table\n"}}) {
        FakeChat chat = TwoChats();
        chat.load = c.load;
        chat.loadError = c.error;
        for (bool json : {false, true}) {
            Printed failed = Print(chat, true, json);
            EXPECT_EQ(failed.code, c.code) << c.err;
            EXPECT_EQ(failed.out, "") << c.err;
            EXPECT_EQ(failed.err, c.err);
        }
    }

    // A hostile stored time is shown as unknown, not converted past the range.
    FakeChat odd;
    ChatConversation conversation;
    ChatItem item;
    item.hasDate = true;
    item.appleSeconds = INT64_MAX;
    conversation.items = {item};
    odd.conversations = {conversation, conversation};
    Printed printed = Print(odd, true, true);
    EXPECT_EQ(printed.code, 0);
    EXPECT_NE(printed.out.find("\"date\": null"), std::string::npos);
}

}  // namespace
