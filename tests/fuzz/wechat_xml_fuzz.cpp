// libFuzzer target: the WeChat content parser over arbitrary payloads. The first byte picks the
// message type among those the dispatch knows (and one it does not), the second the direction; the rest
// is the message text. Besides not crashing: the context is empty after every parse, and a payload the
// limits check lets through never nests deeper in TinyXML's own tree than the check allows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "wechat/WechatContentParser.h"
#include "wechat/WechatXml.h"

namespace {

const int32_t kTypes[] = {48, 42, 34, 50, 47, 10002, 49, 1, 10000, 3};

// The deepest element level and the most attributes of one element in TinyXML's tree.
std::pair<int, int> TreeShape(const TiXmlNode* root) {
    int deepest = 0;
    int attributes = 0;
    std::vector<std::pair<const TiXmlNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        const auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > deepest) deepest = depth;
        if (const TiXmlElement* element = node->ToElement()) {
            int count = 0;
            for (const TiXmlAttribute* a = element->FirstAttribute(); a; a = a->Next()) ++count;
            if (count > attributes) attributes = count;
        }
        for (const TiXmlElement* child = node->FirstChildElement(); child; child = child->NextSiblingElement())
            stack.push_back({child, depth + 1});
    }
    return {deepest, attributes};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    WechatMessage message;
    message.type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
    message.direction = data[1] & 1;
    message.text.assign(reinterpret_cast<const char*>(data + 2), size - 2);

    WechatParseContext context;
    context.language = 1 + data[1] % 3;
    context.threadName = "thread";
    context.ownerHash = "0123456789abcdef0123456789abcdef";
    ParseWechatXml(message, context);
    if (context.document || !context.threadName.empty() || !context.leadingText.empty() || !context.ownerHash.empty() ||
        !context.ownerName.empty())
        std::abort();

    const std::string padded = PaddedXmlText(message.text);
    if (XmlWithinLimits(padded)) {
        TiXmlDocument document;
        document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
        const auto [depth, attributes] = TreeShape(&document);
        // An element whose start tag fails joins the tree one level below the deepest one opened.
        if (depth > kMaxXmlDepth + 1 || attributes > kMaxXmlAttributes) std::abort();
    }
    return 0;
}
