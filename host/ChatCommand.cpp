// The printer of every chat command (see ChatCommand.h).
#include "ChatCommand.h"

#include "Printers.h"

namespace {

const int kExitDone = 0;
const int kExitUnreadable = 2;

// Times a stored value cannot be shown for: far outside any calendar a phone keeps (and outside what
// the conversion to Unix time can add without overflow).
const int64_t kShownRange = int64_t{1} << 40;

bool Shown(const ChatItem& item) {
    return item.hasDate && item.appleSeconds > -kShownRange && item.appleSeconds < kShownRange;
}

// The text form keeps one line per record: a break or tab inside a record's text becomes a space.
std::string OneLine(std::string text) {
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    return text;
}

void PrintExtras(const ChatExtras& extras, FILE* out) {
    for (const auto& extra : extras) std::fprintf(out, ", %s: %s", JsonText(extra.first.c_str()).c_str(), extra.second.c_str());
}

const char* JsonFromMe(int fromMe) { return fromMe < 0 ? "null" : fromMe ? "true" : "false"; }
const char* TextFromMe(int fromMe) { return fromMe < 0 ? "-" : fromMe ? "sent" : "received"; }

}  // namespace

int PrintChat(const std::string& app, ChatSource& source, bool messages, bool json, FILE* out, FILE* err) {
    std::string error;
    if (!source.Load(error)) {
        std::fprintf(err, "ravelbox: %s\n", error.empty() ? (app + " data cannot be read").c_str() : error.c_str());
        return kExitUnreadable;
    }
    int conversations = 0;
    long long total = 0;
    const int count = source.Count();
    for (int index = 0; index < count; ++index) {
        ChatConversation conversation;
        if (!source.Read(index, conversation)) continue;
        ++conversations;
        int restored = 0;
        for (const ChatItem& item : conversation.items) restored += item.deleted ? 1 : 0;
        const int size = static_cast<int>(conversation.items.size());
        total += size;
        if (json) {
            std::fprintf(out, "{\"app\": %s, \"thread\": %s, \"messages\": %d, \"deleted\": %d", JsonText(app.c_str()).c_str(),
                         JsonText(conversation.name.c_str()).c_str(), size, restored);
            PrintExtras(conversation.extras, out);
            if (messages) {
                std::fprintf(out, ", \"items\": [");
                for (size_t i = 0; i < conversation.items.size(); ++i) {
                    const ChatItem& item = conversation.items[i];
                    std::fprintf(out, "%s{\"date\": %s, \"from_me\": %s, \"text\": %s, \"deleted\": %s", i ? ", " : "",
                                 JsonIsoUtc(item.appleSeconds, Shown(item)).c_str(), JsonFromMe(item.fromMe),
                                 JsonText(item.text.c_str()).c_str(), item.deleted ? "true" : "false");
                    PrintExtras(item.extras, out);
                    std::fprintf(out, "}");
                }
                std::fprintf(out, "]");
            }
            std::fprintf(out, "}\n");
            continue;
        }
        std::fprintf(out, "%s\t%d messages (%d restored)\n", OneLine(conversation.name).c_str(), size, restored);
        if (!messages) continue;
        for (const ChatItem& item : conversation.items)
            std::fprintf(out, "  %s  %s  %s%s\n", Shown(item) ? IsoUtc(item.appleSeconds).c_str() : "-",
                         TextFromMe(item.fromMe), item.deleted ? "[restored]  " : "", OneLine(item.text).c_str());
    }
    if (!json) std::fprintf(out, "%d conversations, %lld messages\n", conversations, total);
    return kExitDone;
}
