// The WeChat message-content parser: loading a payload with TinyXML, the dispatch by message type, and
// the handlers of locations, cards, voice notes, emoji and article lists.
#include "wechat/WechatContentParser.h"

#include <cstring>

#include "wechat/WechatContentHandlers.h"
#include "wechat/WechatXml.h"

namespace {

const char* const kNull = "null";  // an article's url or cover that is not there

std::string TextOrEmpty(const char* text) { return text ? std::string(text) : std::string(); }

const TiXmlElement* MsgChild(const WechatParseContext& context, const char* name) {
    return ChildElement(TopLevelElement(context.document.get(), "msg"), name);
}

// Empties the context when a parse ends, also when it ends by an exception.
class ContextReset {
public:
    explicit ContextReset(WechatParseContext& context) : context_(context) {}
    ~ContextReset() { ResetParseContext(context_); }
    ContextReset(const ContextReset&) = delete;
    ContextReset& operator=(const ContextReset&) = delete;

private:
    WechatParseContext& context_;
};

}  // namespace

WechatMessageContent* AppendContent(WechatMessage& message, std::unique_ptr<WechatMessageContent> record) {
    message.contents.push_back(record.get());
    return record.release();
}

std::string ParseWechatXml(WechatMessage& message, WechatParseContext& context) {
    ContextReset reset(context);
    if (!LoadWechatXml(context, message)) return std::string();
    return DispatchWechatXml(context, message);
}

bool LoadWechatXml(WechatParseContext& context, WechatMessage& message) {
    const std::string& text = message.text;
    size_t from = 0;
    const size_t open = text.find('<');
    if (open != std::string::npos && open > 0) {
        context.leadingText.assign(text, 0, open);
        from = open;
    }
    const std::string payload = PaddedXmlText(text, from);
    if (!XmlWithinLimits(payload)) return false;
    context.document.reset(new TiXmlDocument);
    context.document->Parse(payload.c_str(), nullptr, TIXML_ENCODING_UTF8);
    return !context.document->Error();
}

std::string DispatchWechatXml(WechatParseContext& context, WechatMessage& message) {
    switch (message.type) {
        case kWechatTypeLocation: return ParseLocation(context, message);
        case kWechatTypeCard: return ParseCard(context, message);
        case kWechatTypeVoice: return ParseVoice(context, message);
        case kWechatTypeCall: return ParseVoip(context, message);
        case kWechatTypeEmoji: return ParseEmoji(context, message);
        case kWechatTypeSystem: return ParseSysmsg(context, message);
        default: break;
    }
    if (const TiXmlElement* articles = TopLevelElement(context.document.get(), "mmreader")) {
        message.type = kWechatArticles;
        return ParseArticles(message, *articles);
    }
    if (message.type == kWechatTypeApp) return ParseAppMessage(context, message);
    return std::string();
}

void ResetParseContext(WechatParseContext& context) {
    context.document.reset();
    context.threadName.clear();
    context.leadingText.clear();
    context.ownerHash.clear();
    context.ownerName.clear();
}

std::string ParseLocation(WechatParseContext& context, WechatMessage& message) {
    const TiXmlElement* location = MsgChild(context, "location");
    if (!location) return std::string();
    const char* label = AttributeOf(location, "label");
    WechatMessageContent* record = AppendContent(message, std::make_unique<WechatMessageContent>());
    record->text = TextOrEmpty(AttributeOf(location, "poiname"));
    record->detail = TextOrEmpty(label);
    std::string display = record->text;
    if (label) display.append("\n").append(label);
    return display;
}

std::string ParseCard(WechatParseContext& context, WechatMessage& message) {
    const TiXmlElement* card = TopLevelElement(context.document.get(), "msg");
    const char* userName = AttributeOf(card, "username");
    if (!userName) return std::string();
    const char* small = AttributeOf(card, "smallheadimgurl");
    WechatMessageContent* record = AppendContent(message, std::make_unique<WechatMessageContent>());
    record->text = TextOrEmpty(AttributeOf(card, "nickname"));
    record->detail = TextOrEmpty(AttributeOf(card, "alias"));
    record->imageUrl = TextOrEmpty(small ? small : AttributeOf(card, "bigheadimgurl"));
    std::string display = record->imageUrl;
    if (message.direction == 0) display.append(userName);
    return display;
}

std::string ParseVoice(WechatParseContext& context, WechatMessage&) {
    const char* length = AttributeOf(MsgChild(context, "voicemsg"), "voicelength");
    return length ? FormatVoiceLength(NumberOf(length)) : std::string();
}

std::string FormatVoiceLength(int32_t milliseconds) {
    // In 64 bits, so a length near the int32 limit does not overflow on the way.
    const int64_t seconds = (static_cast<int64_t>(milliseconds) + 500) / 1000;
    return std::to_string(seconds) + "\"";
}

std::string ParseEmoji(WechatParseContext& context, WechatMessage&) {
    return TextOrEmpty(AttributeOf(MsgChild(context, "emoji"), "cdnurl"));
}

std::string ParseArticles(WechatMessage& message, const TiXmlElement& articles) {
    const TiXmlElement* category = ChildElement(&articles, "category");
    if (!category) return std::string();
    const int32_t count = NumberOf(AttributeOf(category, "count"));
    const bool templateNotice =
        ChildElement(&articles, "template_header") != nullptr && ChildElement(&articles, "template_detail") != nullptr;
    for (const TiXmlElement* article = category->FirstChildElement(); article; article = article->NextSiblingElement()) {
        const TiXmlElement* title = ChildElement(article, "title");
        if (!title) continue;
        WechatMessageContent* record = AppendContent(message, std::make_unique<WechatMessageContent>());
        record->text = TextOf(title);
        if (const char* digest = ElementText(ChildElement(article, "digest"))) {
            if (templateNotice) record->text.append("\n").append(digest);
            else if (count == 1) record->detail = digest;
        }
        const char* url = ElementText(ChildElement(article, "url"));
        if (url && std::strcmp(url, kNull) != 0) record->url = url;
        const char* cover = ElementText(ChildElement(article, "cover"));
        if (cover && std::strcmp(cover, kNull) != 0) record->imageUrl = cover;
    }
    return std::string();
}
