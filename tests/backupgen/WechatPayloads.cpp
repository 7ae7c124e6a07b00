// WeChat payload builders, their hostile variants and the generated message mix.
#include "backupgen/WechatPayloads.h"

namespace backupgen {

namespace {

// Builds WeChat message payloads as XML text, along with oversized or deeply nested ones and a
// repeatable mix of messages. The payload builders paste fixed markup around values that Attribute
// and Element pass through XmlEscape. Attribute leaves the whole attribute out for a null value
// but writes an empty one for "". WechatMessageMix draws on these builders to fill its non-text
// messages.
std::string Attribute(const char* name, const char* value) {
    if (!value) return std::string();
    return std::string(" ") + name + "=\"" + XmlEscape(value) + "\"";
}

std::string Element(const char* name, const std::string& text) {
    return std::string("<") + name + ">" + XmlEscape(text) + "</" + name + ">";
}

}  // namespace

std::string XmlEscape(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // Each input character is handled once and the output is never scanned again, so the ampersand
    // of an added entity is not escaped a second time.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string WechatLocationPayload(const std::string& poiname, const std::string& label, bool withLabel) {
    return "<msg><location x=\"22.543\" y=\"114.057\" scale=\"16\"" + Attribute("poiname", poiname.c_str()) +
           (withLabel ? Attribute("label", label.c_str()) : std::string()) + " maptype=\"roadmap\"/></msg>";
}

std::string WechatCardPayload(const WechatCard& card) {
    return "<msg bigheadimgurl_order=\"1\"" + Attribute("username", card.userName) +
           Attribute("nickname", card.nickname) + Attribute("alias", card.alias) +
           Attribute("smallheadimgurl", card.smallHeadImageUrl) + Attribute("bigheadimgurl", card.bigHeadImageUrl) +
           " province=\"\" city=\"\" sex=\"1\" certflag=\"0\"/>";
}

std::string WechatVoicePayload(int32_t milliseconds) {
    return "<msg><voicemsg endflag=\"1\" cancelflag=\"0\" forwardflag=\"0\" voiceformat=\"4\" voicelength=\"" +
           std::to_string(milliseconds) + "\" length=\"5120\" bufid=\"0\" clientmsgid=\"4152\"/></msg>";
}

std::string WechatEmojiPayload(const std::string& cdnUrl) {
    return "<msg><emoji fromusername=\"wxid_a\" tousername=\"wxid_b\" type=\"2\" md5=\"0f3c\"" +
           Attribute("cdnurl", cdnUrl.c_str()) + " len=\"2048\" width=\"240\" height=\"240\"/></msg>";
}

// The count attribute comes from list.count, not from the number of articles, so a caller can make
// the two differ. An article without a title or digest lacks that element altogether, which is not
// the same as an empty one.
std::string WechatArticlesPayload(const WechatArticleList& list) {
    std::string xml = "<mmreader>";
    if (list.templateNotice) xml += "<template_header><title>Notice</title></template_header><template_detail/>";
    xml += "<category type=\"20\" count=\"" + std::to_string(list.count) + "\"><name>News</name>";
    for (const WechatArticle& article : list.articles) {
        xml += "<item>";
        if (article.withTitle) xml += Element("title", article.title);
        if (article.withDigest) xml += Element("digest", article.digest);
        xml += Element("url", article.url) + Element("cover", article.cover) + "<pub_time>1600000000</pub_time></item>";
    }
    xml += "</category><publisher><username>gh_news</username></publisher></mmreader>";
    return list.nested ? "<msg>" + xml + "</msg>" : xml;
}

std::string WechatGroupText(const std::string& sender, const std::string& payload) { return sender + ":\n" + payload; }

std::string WithXmlDeclaration(const std::string& payload) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" + payload;
}

std::string NestedElements(int depth) {
    std::string xml;
    // Each level takes seven characters, three to open and four to close. Depth 2 gives
    // <a><a></a></a>, and depth 0 gives an empty string.
    xml.reserve(static_cast<size_t>(depth) * 7);
    for (int i = 0; i < depth; ++i) xml += "<a>";
    for (int i = 0; i < depth; ++i) xml += "</a>";
    return xml;
}

// The size is a lower bound, because whole elements are added until it is reached and the closing
// tag follows. ManyTags(10) grows from 5 to 13 characters and returns 19.
std::string ManyTags(size_t bytes) {
    std::string xml = "<msg>";
    while (xml.size() < bytes) xml += "<b>x</b>";
    return xml + "</msg>";
}

std::string HugeAttribute(size_t bytes) { return "<msg><emoji cdnurl=\"" + std::string(bytes, 'u') + "\"/></msg>"; }

std::string ManyAttributes(int count) {
    std::string xml = "<msg";
    // Numbered names keep the attributes distinct, as XML forbids repeating a name within one tag.
    for (int i = 0; i < count; ++i) xml += " a" + std::to_string(i) + "=\"\"";
    return xml + "/>";
}

std::vector<WechatMixMessage> WechatMessageMix(int messages, int conversations) {
    std::vector<WechatMixMessage> mix;
    // Zero conversations would make the modulo below divide by zero, and a negative message count
    // would turn into a huge reserve.
    if (messages <= 0 || conversations <= 0) return mix;
    mix.reserve(static_cast<size_t>(messages));
    uint32_t state = 0x2545f491u;  // a fixed xorshift sequence: the same mix every run
    auto next = [&state] {
        // Xorshift needs a state other than zero, since zero would only ever produce zero. The
        // unsigned 32-bit type drops the bits shifted out.
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    };
    for (int i = 0; i < messages; ++i) {
        const int conversation = static_cast<int>(next() % static_cast<uint32_t>(conversations));
        // Four of every five messages are plain text; i = 4, 9, 14 and so on go to the switch.
        // Only those draw a second number, so changing this test shifts every later conversation
        // and kind.
        if (i % 5 != 4) {
            mix.push_back({conversation, 1, "message " + std::to_string(i) + " of conversation " + std::to_string(conversation)});
            continue;
        }
        const uint32_t pick = next();
        const std::string n = std::to_string(i);
        switch (pick % 6) {
            case 0: mix.push_back({conversation, 48, WechatLocationPayload("Cafe " + n, "Main Street " + n)}); break;
            case 1: {
                // The card holds only a pointer into this string, so the string has to live until
                // WechatCardPayload has returned.
                const std::string user = "wxid_card" + n;
                WechatCard card;
                card.userName = user.c_str();
                mix.push_back({conversation, 42, WechatCardPayload(card)});
                break;
            }
            case 2: mix.push_back({conversation, 34, WechatVoicePayload(static_cast<int32_t>(pick % 60000))}); break;
            case 3: mix.push_back({conversation, 47, WechatEmojiPayload("http://emoji.example/" + n)}); break;
            case 4: {
                WechatArticleList list;
                list.count = 1 + static_cast<int>(pick % 3);
                // The loop runs on list.count so that the count attribute agrees with the articles
                // written.
                for (int a = 0; a < list.count; ++a)
                    list.articles.push_back({"Title " + n + "." + std::to_string(a), "Digest of the article",
                                             "http://mp.example/s?id=" + n, "http://mp.example/c.jpg", true, true});
                mix.push_back({conversation, 1, WechatArticlesPayload(list)});
                break;
            }
            default:
                // A remainder of 5 lands here: a location as a group message, with the sender's
                // line placed before the XML declaration.
                mix.push_back({conversation, 48,
                               WechatGroupText("wxid_member" + n, WithXmlDeclaration(WechatLocationPayload("Park", "Gate 2")))});
        }
    }
    return mix;
}

}  // namespace backupgen
