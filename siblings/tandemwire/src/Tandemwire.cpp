// The vCard reader behind TranslateToContactData: unfolds content lines, reads N, FN, ORG, TITLE,
// TEL, EMAIL, URL and Apple's grouped X-ABLabel, and makes one contact record per card.
#include "tandemwire/Tandemwire.h"

#include "NativePath.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

namespace {

namespace fs = std::filesystem;

using tandemwire::NativePath;

// Turns vCard text into CContact records in stages. TranslateToContactData collects the files and
// passes the bytes of each to ReadCards, which joins folded lines, parses each into a Property and
// keeps one Card open between BEGIN and END. ReadProperty fills that card, and at END the finished
// contact moves to the caller's list. Names, groups and types are upper-cased on the way in, so
// later comparisons ignore case. Values stay escaped until ReadProperty knows whether they must
// first be split.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Content lines with folding undone (a line that begins with a blank or a tab continues the one before).
std::vector<std::string> ContentLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The carriage return must go before lines are joined, or it would end up inside an
        // unfolded value. It would also keep "END:VCARD" from matching in ReadCards.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only the one leading blank is dropped: "TITLE:Engi" followed by " neer" gives
        // "TITLE:Engineer". A blank-led first line has nothing to continue and stands alone.
        if (!line.empty() && (line[0] == ' ' || line[0] == '\t') && !lines.empty())
            lines.back() += line.substr(1);
        else
            lines.push_back(line);
    }
    return lines;
}

struct Property {
    std::string group;  // "item1" of "item1.TEL"
    std::string name;   // upper case
    std::vector<std::string> types;  // TYPE values, upper case, one per entry
    std::string value;  // as written (escapes kept)
};

// Splits at `separator` outside double quotes.
std::vector<std::string> SplitOutsideQuotes(const std::string& text, char separator) {
    // Starting with one empty part means the result is never empty, which ParseProperty relies on
    // when it takes head[0]. The quotes stay in the parts.
    std::vector<std::string> parts(1);
    bool quoted = false;
    for (char c : text) {
        if (c == '"') quoted = !quoted;
        if (c == separator && !quoted)
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

// "home,voice", "\"home,voice\"" (vCard 4.0 quotes a list) or one type.
void AddTypes(std::string list, std::vector<std::string>& types) {
    list.erase(std::remove(list.begin(), list.end(), '"'), list.end());
    std::istringstream in(list);
    for (std::string type; std::getline(in, type, ',');)
        if (!type.empty()) types.push_back(Upper(type));
}

// Expects a fresh Property, since types are appended. For example, item1.TEL;TYPE="home,voice":123
// gives group ITEM1, name TEL, types HOME and VOICE, and value 123. A line without a colon outside
// quotes is refused.
bool ParseProperty(const std::string& line, Property& property) {
    bool quoted = false;
    size_t colon = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '"') quoted = !quoted;
        // A quoted parameter may itself contain a colon, so only the first one outside quotes ends
        // the head.
        if (line[i] == ':' && !quoted) {
            colon = i;
            break;
        }
    }
    if (colon == std::string::npos) return false;
    std::vector<std::string> head = SplitOutsideQuotes(line.substr(0, colon), ';');
    std::string name = head[0];
    size_t dot = name.find('.');
    if (dot != std::string::npos) {
        property.group = Upper(name.substr(0, dot));
        name = name.substr(dot + 1);
    }
    property.name = Upper(name);
    for (size_t i = 1; i < head.size(); ++i) {
        size_t equals = head[i].find('=');
        if (equals == std::string::npos)
            AddTypes(head[i], property.types);  // vCard 2.1's bare "HOME"
        else if (Upper(head[i].substr(0, equals)) == "TYPE")
            AddTypes(head[i].substr(equals + 1), property.types);
    }
    property.value = line.substr(colon + 1);
    return true;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept. Elsewhere it is dropped
        // and the next character taken literally, except that n or N becomes a line break.
        if (text[i] != '\\' || i + 1 == text.size()) {
            out += text[i];
            continue;
        }
        char next = text[++i];
        out += next == 'n' || next == 'N' ? '\n' : next;
    }
    return out;
}

// Structured components (N, ORG): split at unescaped ';', then unescaped.
std::vector<std::string> Components(const std::string& value) {
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < value.size(); ++i) {
        // The escape is copied as a pair, so its second character cannot split the value. "Acme\;
        // Co;Sales" gives "Acme; Co" and "Sales"; unescaping before the split would give three
        // parts.
        if (value[i] == '\\' && i + 1 < value.size()) {
            parts.back() += value.substr(i, 2);
            ++i;
        } else if (value[i] == ';') {
            parts.emplace_back();
        } else {
            parts.back() += value[i];
        }
    }
    for (std::string& part : parts) part = Unescape(part);
    return parts;
}

std::string Component(const std::vector<std::string>& parts, size_t index) {
    // A value may stop before its last component, and the absent ones read as empty.
    return index < parts.size() ? parts[index] : std::string();
}

// TYPE values to a label code, tested in the address book's order; types that say nothing about the
// label (preferred, voice, internet) give none.
int LabelOfTypes(const std::vector<std::string>& types) {
    static const std::pair<const char*, int> kOrder[] = {
        {"CELL", kContactLabelMobile}, {"MAIN", kContactLabelMain},   {"IPHONE", kContactLabelIPhone},
        {"HOME", kContactLabelHome},   {"OTHER", kContactLabelOther}, {"WORK", kContactLabelWork},
        {"HOMEPAGE", kContactLabelHomePage}};
    // The order of kOrder decides, not the order in the card: HOME with CELL gives the mobile
    // label.
    for (const auto& entry : kOrder)
        if (std::find(types.begin(), types.end(), entry.first) != types.end()) return entry.second;
    // Reached only when no known type matched. FAX with VOICE gives the custom label, while VOICE
    // alone gives none.
    for (const std::string& type : types)
        if (type != "PREF" && type != "VOICE" && type != "INTERNET" && type.compare(0, 5, "PREF=") != 0)
            return kContactLabelCustom;
    return kContactLabelNone;
}

// Apple's X-ABLabel texts, as the address book stores them.
int LabelOfText(const std::string& text) {
    static const std::map<std::string, int> kTexts = {
        {"_$!<Home>!$_", kContactLabelHome},   {"_$!<Work>!$_", kContactLabelWork},
        {"iPhone", kContactLabelIPhone},       {"_$!<Mobile>!$_", kContactLabelMobile},
        {"_$!<Main>!$_", kContactLabelMain},   {"_$!<Other>!$_", kContactLabelOther},
        {"_$!<HomePage>!$_", kContactLabelHomePage}};
    auto found = kTexts.find(text);
    // The match is exact, including case and the surrounding marks; any other text counts as a
    // custom label.
    return found != kTexts.end() ? found->second : kContactLabelCustom;
}

// One card being read.
struct Card {
    // The card owns the contact until ReadCards moves it to the list.
    std::unique_ptr<CContact> contact = std::make_unique<CContact>();
    std::string prefix, suffix;
    bool haveName = false;
    // These point to values already stored in the contact, so that a label line arriving later can
    // still change them.
    std::map<std::string, CContactValue*> valueOfGroup;
    std::map<std::string, int> labelOfGroup;  // X-ABLabel seen before its value
};

void ReadProperty(Card& card, const Property& p) {
    CContact& c = *card.contact;
    // The first N wins and later ones are ignored, whereas a repeated FN, ORG or TITLE overwrites
    // the earlier one. Prefix and suffix wait in the card for ComposeContactName.
    if (p.name == "N" && !card.haveName) {
        std::vector<std::string> parts = Components(p.value);
        c.last = Component(parts, 0);
        c.first = Component(parts, 1);
        c.middle = Component(parts, 2);
        card.prefix = Component(parts, 3);
        card.suffix = Component(parts, 4);
        card.haveName = true;
    } else if (p.name == "FN") {
        c.displayName = Unescape(p.value);
    } else if (p.name == "ORG") {
        std::vector<std::string> parts = Components(p.value);
        c.organization = Component(parts, 0);
        c.department = Component(parts, 1);
    } else if (p.name == "TITLE") {
        c.jobTitle = Unescape(p.value);
    } else if (p.name == "TEL" || p.name == "EMAIL" || p.name == "URL") {
        std::string text = p.name == "TEL" ? p.value : Unescape(p.value);
        if (text.compare(0, 4, "tel:") == 0) text = text.substr(4);  // vCard 4.0's URI form
        // An empty value adds no entry and leaves its group unregistered.
        if (text.empty()) return;
        auto value = std::make_unique<CContactValue>();
        value->kind = p.name == "TEL" ? kContactKindPhone : p.name == "EMAIL" ? kContactKindEmail : kContactKindUrl;
        value->label = LabelOfTypes(p.types);
        value->value = text;
        // A group's label and value may come in either order. A label seen earlier is applied here
        // and overrides the one from the TYPE values; the pointer is kept for a label that comes
        // later.
        if (!p.group.empty()) {
            auto label = card.labelOfGroup.find(p.group);
            if (label != card.labelOfGroup.end()) value->label = label->second;
            card.valueOfGroup[p.group] = value.get();
        }
        c.values.push_back(value.release());
    } else if (p.name == "X-ABLABEL" && !p.group.empty()) {
        int label = LabelOfText(Unescape(p.value));
        auto value = card.valueOfGroup.find(p.group);
        // If a group holds several values, the label reaches the one read last.
        if (value != card.valueOfGroup.end())
            value->second->label = label;
        else
            card.labelOfGroup[p.group] = label;
    }
}

void ReadCards(const std::string& text, std::vector<CContact*>& list) {
    // Null outside a card, so properties found there are skipped. A BEGIN inside an unfinished
    // card discards that card, and a card without END never reaches the list.
    std::unique_ptr<Card> card;
    for (const std::string& line : ContentLines(text)) {
        Property p;
        if (!ParseProperty(line, p)) continue;
        // Upper-cased only to recognise BEGIN and END; ReadProperty receives the value as written.
        const std::string value = Upper(p.value);
        if (p.name == "BEGIN" && value == "VCARD") {
            card = std::make_unique<Card>();
        } else if (p.name == "END" && value == "VCARD") {
            if (!card) continue;
            // The name is composed at END because N and FN may come in any order within the card.
            ComposeContactName(*card->contact, card->prefix, card->suffix);
            // The pointer is released only after push_back succeeds, so the card still owns the
            // contact if the list cannot grow.
            list.push_back(card->contact.get());
            card->contact.release();
            card.reset();
        } else if (card) {
            ReadProperty(*card, p);
        }
    }
}

bool ReadFile(const fs::path& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    // An empty file sets the failure state on the output stream, not on the input, so it still
    // counts as read.
    all << in.rdbuf();
    bytes = all.str();
    return !in.bad();
}

// A file named just ".vcf" has no extension in std::filesystem and does not match.
bool IsVcfName(const fs::path& path) { return Upper(path.extension().string()) == ".VCF"; }

}  // namespace

bool TranslateToContactData(std::wstring folder, std::vector<CContact*>& list) {
    try {
        const fs::path root = NativePath(folder);
        std::error_code ec;
        std::vector<fs::path> files;
        if (fs::is_directory(root, ec)) {
            for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
                // A separate error code keeps one entry whose type cannot be read from ending the
                // whole listing; that entry is skipped.
                std::error_code typeError;
                if (it->is_regular_file(typeError) && IsVcfName(it->path())) files.push_back(it->path());
            }
            if (ec) return false;
            // Directory iteration has no defined order, so sorting fixes the order of the records.
            std::sort(files.begin(), files.end());
        } else if (fs::is_regular_file(root, ec)) {
            // A path to a single file is accepted whatever its extension.
            files.push_back(root);
        } else {
            return false;
        }
        // A folder without matching files counts as success. Otherwise one readable file is
        // enough, even if it holds no card.
        bool readAny = files.empty();
        for (const fs::path& file : files) {
            std::string bytes;
            if (!ReadFile(file, bytes)) continue;
            readAny = true;
            ReadCards(bytes, list);
        }
        return readAny;
    } catch (...) {
        return false;
    }
}
