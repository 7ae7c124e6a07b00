// The handlers of WeChat's richer payloads, entered from the content parser's dispatch: app messages
// (type 49: links, files, payments, article lists), calls (type 50) and system messages (type 10002).
#pragma once

#include <string>

struct WechatMessage;
struct WechatParseContext;

// Type 49: the display text; sets the message's type.
std::string ParseAppMessage(WechatParseContext& context, WechatMessage& message);
// Type 50: the display text; sets the message's type.
std::string ParseVoip(WechatParseContext& context, WechatMessage& message);
// Type 10002: the display text; an expanded template also becomes the message's text.
std::string ParseSysmsg(WechatParseContext& context, WechatMessage& message);
