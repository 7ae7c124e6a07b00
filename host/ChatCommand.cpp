// The printer of every chat command (see ChatCommand.h).
#include "ChatCommand.h"

#include "Command.h"
#include "LibraryLog.h"
#include "Listing.h"
#include "Printers.h"

namespace {

// Prints the conversations of a chat app from whatever ChatSource it is given, so the commands
// share one output format. PrintChat loads the source, turns a failure into a message and an exit
// code, then reads one conversation at a time and prints it as text or JSON. Messages go through
// PrintTextItem or JsonItem, and both ask the function below whether a date can be shown.
bool Shown(const ChatItem& item) { return item.hasDate && ShownTime(item.appleSeconds); }

// The values are inserted unquoted, so a source must supply finished JSON: a string needs its own
// quotes.
void AddExtras(JsonObject& object, const ChatExtras& extras) {
    for (const auto& extra : extras) object.Raw(extra.first.c_str(), extra.second);
}

// The sender has three states: negative for unknown, 0 for received, anything else for sent.
// JsonItem maps the same states to null, false and true.
const char* TextFromMe(int fromMe) { return fromMe < 0 ? "-" : fromMe ? "sent" : "received"; }

std::string JsonItem(const ChatItem& item) {
    JsonObject object;
    object.Date("date", item.appleSeconds, Shown(item)).Raw("from_me", item.fromMe < 0 ? "null" : item.fromMe ? "true" : "false");
    object.Text("text", item.text).Bool("deleted", item.deleted);
    AddExtras(object, item.extras);
    return object.Json();
}

// The width of the head is passed on so that further lines of a message can line up under the
// first. For a sent message without a date the head is "  -  sent  ", 11 characters.
void PrintTextItem(const ChatItem& item, FILE* out) {
    const std::string head = std::string("  ") + (Shown(item) ? IsoUtc(item.appleSeconds) : "-") + "  " +
                             TextFromMe(item.fromMe) + "  " + (item.deleted ? "[restored]  " : "");
    std::fprintf(out, "%s%s\n", head.c_str(), IndentedText(item.text, head.size()).c_str());
}

}  // namespace

int PrintChat(const std::string& app, ChatSource& source, bool messages, bool json, FILE* out, FILE* err) {
    std::string error;
    switch (source.Load(error)) {
        case ChatLoad::Loaded:
            break;
        // A message from the source itself wins over the general one; the exit code says "nothing
        // there" either way.
        case ChatLoad::Absent:
            if (!error.empty()) {
                std::fprintf(err, "ravelbox: %s\n", error.c_str());
                return kExitNothing;
            }
            return ReportAbsent(app + " data", err);
        case ChatLoad::Unreadable: {
            if (!error.empty()) {
                std::fprintf(err, "ravelbox: %s\n", error.c_str());
                return kExitBad;
            }
            // Asked when the source gave no message of its own. If the library has no reason
            // either, a general phrase takes its place.
            const std::string reason = LibraryFailure();
            return ReportUnreadable(app + " data", reason.empty() ? "damaged, cut short or not a database" : reason, err);
        }
    }
    int conversations = 0;
    long long total = 0;
    const int count = source.Count();
    for (int index = 0; index < count; ++index) {
        // Made anew in each pass, so no items or extras carry over from the conversation before.
        ChatConversation conversation;
        // An unreadable conversation is left out of the totals, but the others keep their index,
        // so the printed numbers may have gaps.
        if (!source.Read(index, conversation)) continue;
        ++conversations;
        int restored = 0;
        for (const ChatItem& item : conversation.items) restored += item.deleted ? 1 : 0;
        const int size = static_cast<int>(conversation.items.size());
        total += size;
        if (json) {
            JsonObject object;
            object.Int("index", index).Text("app", app).Text("thread", conversation.name).Int("messages", size).Int(
                "deleted", restored);
            AddExtras(object, conversation.extras);
            // The counts above are printed in any case; the items themselves are added on request.
            if (messages) {
                std::vector<std::string> items;
                for (const ChatItem& item : conversation.items) items.push_back(JsonItem(item));
                object.Raw("items", JsonArray(items));
            }
            PrintJsonLine(out, object);
            continue;
        }
        PrintRecordLine(out, index,
                        OneLine(conversation.name) + "  " + std::to_string(size) + " messages (" +
                            std::to_string(restored) + " restored)");
        if (!messages) continue;
        for (const ChatItem& item : conversation.items) PrintTextItem(item, out);
    }
    if (!json) std::fprintf(out, "%d conversations, %lld messages\n", conversations, total);
    return kExitDone;
}
