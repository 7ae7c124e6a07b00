// The WeChat message-content parser: a message's XML payload becomes its display text, a finer type
// code where the payload says more than WeChat's type, and content records appended to the message.
// Every parse works in a context of its own manager's, so two managers may parse at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <tinyxml.h>

#include "ravelbox/WechatRecords.h"

// WeChat's message types the parser dispatches on.
constexpr int32_t kWechatTypeText = 1;
constexpr int32_t kWechatTypeVoice = 34;
constexpr int32_t kWechatTypeCard = 42;
constexpr int32_t kWechatTypeEmoji = 47;
constexpr int32_t kWechatTypeLocation = 48;
constexpr int32_t kWechatTypeApp = 49;
constexpr int32_t kWechatTypeCall = 50;
constexpr int32_t kWechatTypeSystem = 10002;

// The internal codes a payload's kind turns the message's type into.
constexpr int32_t kWechatTitledApp = 40049;     // link, mail notification, titled app message
constexpr int32_t kWechatRedEnvelope = 50049;
constexpr int32_t kWechatTransfer = 60049;
constexpr int32_t kWechatArticles = 70049;      // article list
constexpr int32_t kWechatSportRanking = 80049;
constexpr int32_t kWechatSplitBill = 90049;
constexpr int32_t kWechatFile = 100049;
// Calls: the 4xxxx code for an invitation of type 0, the 5xxxx code for any other.
constexpr int32_t kWechatCallHeldInvite0 = 40050;  // with a duration
constexpr int32_t kWechatCallHeld = 50050;
constexpr int32_t kWechatCallCancelledInvite0 = 40150;
constexpr int32_t kWechatCallCancelled = 50150;
constexpr int32_t kWechatCallDeclinedInvite0 = 40350;
constexpr int32_t kWechatCallDeclined = 50350;

// What one parse works in. The caller sets language, threadName and ownerHash before it parses; the
// parser owns document for the length of one parse and empties the texts afterwards.
struct WechatParseContext {
    std::unique_ptr<TiXmlDocument> document;  // the parsed payload, during a parse only
    int32_t language = 1;   // 2 simplified Chinese, 3 traditional Chinese, any other English
    std::string threadName;   // display name of the message's conversation
    std::string leadingText;  // the message text before its first "<"
    std::string ownerHash;    // the account's folder name: lower-case hex MD5 of the owner's user name
    std::string ownerName;    // the owner's user name once a handler found it
};

// The display text of the message's payload; may change the message's type, text and file extension
// and append content records. A payload that does not parse (or nests too deep) gives empty text and
// leaves the message as it was. The context is reset afterwards either way.
std::string ParseWechatXml(WechatMessage& message, WechatParseContext& context);
// Parses the message's text into context.document; true when it parsed.
bool LoadWechatXml(WechatParseContext& context, WechatMessage& message);
// The display text of the parsed payload, by the message's type.
std::string DispatchWechatXml(WechatParseContext& context, WechatMessage& message);
// Frees the document and empties threadName, leadingText, ownerHash and ownerName; language stays.
void ResetParseContext(WechatParseContext& context);

// The handlers of the simple kinds, each giving the display text.
std::string ParseLocation(WechatParseContext& context, WechatMessage& message);  // type 48
std::string ParseCard(WechatParseContext& context, WechatMessage& message);      // type 42
std::string ParseVoice(WechatParseContext& context, WechatMessage& message);     // type 34
std::string ParseEmoji(WechatParseContext& context, WechatMessage& message);     // type 47
// An article list ("mmreader"): one record per titled article; the display text is empty.
std::string ParseArticles(WechatMessage& message, const TiXmlElement& articles);
// Seconds rounded to the nearest, followed by a double quote: 2600 gives 3".
std::string FormatVoiceLength(int32_t milliseconds);

// Appends a record to the message, which owns it from then on; the record's address.
WechatMessageContent* AppendContent(WechatMessage& message, std::unique_ptr<WechatMessageContent> record);
