// WeChat message payloads in the app's shapes (locations, cards, voice notes, emoji, article lists,
// group texts), hostile variants of them, and a generated mix of an account's messages for the
// benchmark and the account fixtures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace backupgen {

// Attribute and text escaping for XML.
std::string XmlEscape(const std::string& text);

// <msg><location x=".." y=".." poiname=".." label=".."/></msg>; no label attribute when withLabel is false.
std::string WechatLocationPayload(const std::string& poiname, const std::string& label, bool withLabel = true);

// <msg username=".." nickname=".." alias=".." smallheadimgurl=".." bigheadimgurl=".."/>; an attribute
// whose value is null is left out.
struct WechatCard {
    const char* userName = "bob";
    const char* nickname = "Bob";
    const char* alias = "bob_alias";
    const char* smallHeadImageUrl = "pic-small";
    const char* bigHeadImageUrl = "pic-big";
};
std::string WechatCardPayload(const WechatCard& card);

// <msg><voicemsg voicelength=".." .../></msg>
std::string WechatVoicePayload(int32_t milliseconds);
// <msg><emoji cdnurl=".." .../></msg>
std::string WechatEmojiPayload(const std::string& cdnUrl);

// An article list: mmreader with a category of count, its articles, and the template notice's two
// elements when asked for; the whole list as the root, or inside <msg> when nested.
struct WechatArticle {
    std::string title;
    std::string digest;
    std::string url;
    std::string cover;
    bool withTitle = true;
    bool withDigest = true;
};
struct WechatArticleList {
    int count = 1;
    std::vector<WechatArticle> articles;
    bool templateNotice = false;
    bool nested = false;
};
std::string WechatArticlesPayload(const WechatArticleList& list);

// A group message's text: the sender's user name, ":", a line feed, then the payload.
std::string WechatGroupText(const std::string& sender, const std::string& payload);
// The payload after an XML declaration.
std::string WithXmlDeclaration(const std::string& payload);

// Hostile payloads.
std::string NestedElements(int depth);             // <a><a>...</a></a>
std::string ManyTags(size_t bytes);                 // <b>x</b> repeated to about that size
std::string HugeAttribute(size_t bytes);            // one attribute of that many bytes
std::string ManyAttributes(int count);              // one element with that many attributes

// One message of a generated account: its conversation, WeChat type and text.
struct WechatMixMessage {
    int conversation;
    int32_t type;
    std::string text;
};
// messages messages over conversations conversations, the same for the same arguments: four in five
// plain texts (type 1), one in five a payload of the shapes above (locations, cards, voice notes, emoji,
// article lists, some of them in group texts or after a declaration).
std::vector<WechatMixMessage> WechatMessageMix(int messages, int conversations);

}  // namespace backupgen
