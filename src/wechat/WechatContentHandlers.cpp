// The richer payloads' handlers as they stand until their kinds are read: an app message shows its
// stored text, a call and a system message nothing.
#include "wechat/WechatContentHandlers.h"

#include "ravelbox/WechatRecords.h"

std::string ParseAppMessage(WechatParseContext&, WechatMessage& message) { return message.text; }

std::string ParseVoip(WechatParseContext&, WechatMessage&) { return std::string(); }

std::string ParseSysmsg(WechatParseContext&, WechatMessage&) { return std::string(); }
