// The WeChat content parser: the dispatch and the simple kinds' handlers over payloads in WeChat's
// shapes, what malformed and hostile payloads leave, the context's reset, the limits check against
// TinyXML itself, the markup remover, and two parses at once.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "backupgen/WechatPayloads.h"
#include "wechat/WechatContentParser.h"
#include "wechat/WechatXml.h"

namespace {

using namespace backupgen;

// The tests feed message payloads to ParseWechatXml and compare the display text it returns, the
// message type it leaves and the content records it adds. Payloads that break the syntax or the
// limits must leave the message untouched, and the parse context must come back emptied either
// way. Two helpers are checked against independent references: XmlWithinLimits against the tree
// TinyXML builds from the same text, and RemoveMarkup against a plain loop. The last test runs the
// parser on two threads and expects the results of a single run.
struct Record {
    std::string text, detail, url, imageUrl;
    bool operator==(const Record& o) const {
        return text == o.text && detail == o.detail && url == o.url && imageUrl == o.imageUrl;
    }
};

std::vector<Record> RecordsOf(const WechatMessage& message) {
    std::vector<Record> records;
    for (const WechatMessageContent* c : message.contents) records.push_back({c->text, c->detail, c->url, c->imageUrl});
    return records;
}

// Both sides of a comparison go through this, so a failure prints the records as readable text,
// such as {T|D|u|c}.
std::string Show(const std::vector<Record>& records) {
    std::string out;
    for (const Record& r : records) out += "{" + r.text + "|" + r.detail + "|" + r.url + "|" + r.imageUrl + "}";
    return out;
}

// The short defaults "u" and "c" differ from each other, so a url and a cover that changed places
// would show in the expected records.
WechatArticle Article(const std::string& title, const std::string& digest, const std::string& url = "u",
                      const std::string& cover = "c") {
    return {title, digest, url, cover, true, true};
}

// The count is passed separately from the articles and may differ from their number: one case
// below declares 1 and holds two articles, the first without a title.
WechatArticleList Articles(int count, std::vector<WechatArticle> articles, bool templateNotice = false, bool nested = false) {
    WechatArticleList list;
    list.count = count;
    list.articles = std::move(articles);
    list.templateNotice = templateNotice;
    list.nested = nested;
    return list;
}

// A null pointer leaves the entry out of the payload, while "" writes it empty. The cases need
// both, because a missing small image falls back to the big one and an empty one does not.
WechatCard Card(const char* small, const char* userName = "bob") {
    WechatCard card;
    card.smallHeadImageUrl = small;
    card.userName = userName;
    return card;
}

TEST(WechatContentParser, PayloadsGiveTheirDisplayTextTypeAndRecords) {
    WechatArticle untitled = Article("", "d");
    // Clearing the flag drops the title itself instead of writing an empty one; such an article
    // yields no record.
    untitled.withTitle = false;
    WechatArticle noDigest = Article("T", "");
    noDigest.withDigest = false;
    WechatCard noSmall = Card(nullptr);

    struct Case {
        const char* name;
        int32_t type;
        int32_t direction;
        std::string text;
        std::string display;
        // Differs from type where a payload rooted at an article list is recognised: types 1 and
        // 49 become 70049, while 50 and 10002 keep their own handlers and their type.
        int32_t typeAfter;
        std::vector<Record> records;
    };
    // Voice lengths are milliseconds rounded to whole seconds: 1499 gives 1, 1500 gives 2, 2600
    // gives 3. The largest int32, 2147483.647 seconds, must round up to 2147484, which adding 500
    // in 32 bits would overflow. A sent card (direction 0) shows its image address followed by the
    // user name, a received one the address alone. With article count 1 the digest goes to detail;
    // with count 2 it is dropped, unless the template notice is there, which joins it to the title
    // by a line break.
    const Case cases[] = {
        {"location with label", 48, 1, WechatLocationPayload("Cafe", "Main Street 1"), "Cafe\nMain Street 1", 48,
         {{"Cafe", "Main Street 1", "", ""}}},
        {"location without label", 48, 1, WechatLocationPayload("Cafe", "", false), "Cafe", 48, {{"Cafe", "", "", ""}}},
        {"location with an empty label", 48, 1, WechatLocationPayload("Cafe", ""), "Cafe\n", 48, {{"Cafe", "", "", ""}}},
        {"location in a group text after a declaration", 48, 1,
         WechatGroupText("wxid_x", WithXmlDeclaration(WechatLocationPayload("Park", "Gate 2"))), "Park\nGate 2", 48,
         {{"Park", "Gate 2", "", ""}}},
        {"location without the element", 48, 1, "<msg><place/></msg>", "", 48, {}},
        {"card sent", 42, 0, WechatCardPayload(Card("pic-small")), "pic-smallbob", 42, {{"Bob", "bob_alias", "", "pic-small"}}},
        {"card received", 42, 1, WechatCardPayload(Card("pic-small")), "pic-small", 42, {{"Bob", "bob_alias", "", "pic-small"}}},
        {"card with an empty smallheadimgurl", 42, 0, WechatCardPayload(Card("")), "bob", 42, {{"Bob", "bob_alias", "", ""}}},
        {"card without smallheadimgurl", 42, 1, WechatCardPayload(noSmall), "pic-big", 42, {{"Bob", "bob_alias", "", "pic-big"}}},
        {"card without username", 42, 0, WechatCardPayload(Card("pic-small", nullptr)), "", 42, {}},
        {"voice 1499", 34, 1, WechatVoicePayload(1499), "1\"", 34, {}},
        {"voice 1500", 34, 1, WechatVoicePayload(1500), "2\"", 34, {}},
        {"voice 2400", 34, 1, WechatVoicePayload(2400), "2\"", 34, {}},
        {"voice 2600", 34, 1, WechatVoicePayload(2600), "3\"", 34, {}},
        {"voice 0", 34, 1, WechatVoicePayload(0), "0\"", 34, {}},
        {"voice at the int32 limit", 34, 1, WechatVoicePayload(2147483647), "2147484\"", 34, {}},
        {"voice without voicemsg", 34, 1, "<msg><voice voicelength=\"3000\"/></msg>", "", 34, {}},
        {"voice without voicelength", 34, 1, "<msg><voicemsg length=\"3000\"/></msg>", "", 34, {}},
        {"emoji", 47, 1, WechatEmojiPayload("http://emoji/1"), "http://emoji/1", 47, {}},
        {"emoji without cdnurl", 47, 1, "<msg><emoji md5=\"0\"/></msg>", "", 47, {}},
        {"articles at the root, count 1", 1, 1, WechatArticlesPayload(Articles(1, {Article("T", "D")})), "", 70049,
         {{"T", "D", "u", "c"}}},
        {"articles nested under msg", 1, 1, WechatArticlesPayload(Articles(1, {Article("T", "D")}, false, true)), "", 1, {}},
        {"articles, count 2", 1, 1, WechatArticlesPayload(Articles(2, {Article("T1", "D1"), Article("T2", "D2")})), "",
         70049, {{"T1", "", "u", "c"}, {"T2", "", "u", "c"}}},
        {"articles, count 2 with the template notice", 1, 1,
         WechatArticlesPayload(Articles(2, {Article("T1", "D1"), Article("T2", "D2")}, true)), "", 70049,
         {{"T1\nD1", "", "u", "c"}, {"T2\nD2", "", "u", "c"}}},
        {"articles with null url and cover", 1, 1, WechatArticlesPayload(Articles(1, {Article("T", "D", "null", "null")})),
         "", 70049, {{"T", "D", "", ""}}},
        {"articles: untitled skipped, no digest", 1, 1, WechatArticlesPayload(Articles(1, {untitled, noDigest})), "",
         70049, {{"T", "", "u", "c"}}},
        {"articles without a category", 1, 1, "<mmreader><item><title>T</title></item></mmreader>", "", 70049, {}},
        {"articles: white space condensed in texts", 1, 1, WechatArticlesPayload(Articles(1, {Article("a  b\n c", "")})),
         "", 70049, {{"a b c", "", "u", "c"}}},
        {"articles in a type-49 message", 49, 1, WechatArticlesPayload(Articles(1, {Article("T", "D")})), "", 70049,
         {{"T", "D", "u", "c"}}},
        {"articles in a type-50 message go to the call handler", 50, 1, WechatArticlesPayload(Articles(1, {Article("T", "")})),
         "", 50, {}},
        {"articles in a type-10002 message go to the system handler", 10002, 1,
         WechatArticlesPayload(Articles(1, {Article("T", "")})), "", 10002, {}},
        {"type 49 not rooted at msg", 49, 1, "<appmsg><title>x</title></appmsg>", "<appmsg><title>x</title></appmsg>", 49, {}},
        {"another type", 3, 1, "<msg><img/></msg>", "", 3, {}},
    };
    for (const Case& c : cases) {
        WechatMessage message;
        message.type = c.type;
        message.direction = c.direction;
        message.text = c.text;
        // A fresh context for each case, so nothing carries over from the payload before.
        WechatParseContext context;
        EXPECT_EQ(ParseWechatXml(message, context), c.display) << c.name;
        EXPECT_EQ(message.type, c.typeAfter) << c.name;
        EXPECT_EQ(Show(RecordsOf(message)), Show(c.records)) << c.name;
        // The payload stays in the message; the display text comes back as the return value alone.
        EXPECT_EQ(message.text, c.text) << c.name;
    }
}

TEST(WechatContentParser, LeadingTextIsWhatComesBeforeTheFirstTag) {
    struct Case {
        std::string text;
        std::string leading;
    };
    for (const Case& c : {Case{"alice:\n<msg/>", "alice:\n"}, Case{"<msg/>", ""}, Case{"a<b/>", "a"}}) {
        WechatMessage message;
        message.text = c.text;
        WechatParseContext context;
        EXPECT_TRUE(LoadWechatXml(context, message)) << c.text;
        EXPECT_EQ(context.leadingText, c.leading);
        // The third case is rooted at b instead of msg, hence the choice of name by content.
        ASSERT_NE(TopLevelElement(context.document.get(), c.text.find("msg") == std::string::npos ? "b" : "msg"), nullptr);
        // LoadWechatXml leaves the document in the context for its caller, so the test that calls
        // it directly also has to reset it.
        ResetParseContext(context);
    }
}

TEST(WechatContentParser, MalformedAndHostilePayloadsLeaveTheMessageAsItWas) {
    std::string deepTraps;  // each "&#...#1;" is one reference to TinyXML, so the "</a>" in it closes nothing
    // Counting "<a>" against "</a>" would see these pieces as balanced, at depth 1. TinyXML sees
    // 50000 open elements, so the limits check has to follow its reading of references.
    for (int i = 0; i < 50000; ++i) deepTraps += "<a>&#</a>#1;";
    std::string quotedEnds;  // "/>" inside a quoted value closes no element
    for (int i = 0; i < 50000; ++i) quotedEnds += "<a x=\"/>\">";
    std::string cutLead = "<msg>x";
    cutLead += '\xf0';  // a lead byte whose character the text's end cuts

    // The string with an explicit length keeps its embedded NUL; without the length it would end
    // at the "a" before it. Depth 257 and one attribute more than the maximum are the smallest
    // sizes past the limits, next to the largest accepted ones in the test below.
    const std::string cases[] = {
        "",
        "no markup at all",
        "<msg><location poiname=\"a\"></msg>",
        "<msg><location poiname=\"a\"/>",
        "<msg><![CDATA[open",
        "<msg><!-- open",
        std::string("<msg><location poiname=\"a\0b\"/></msg>", 37),
        NestedElements(100000),
        NestedElements(257),
        deepTraps,
        quotedEnds,
        ManyAttributes(kMaxXmlAttributes + 1),
        cutLead,
        WechatLocationPayload("\xc3", "x"),  // the lead byte's step takes the closing quote with it
    };
    for (const std::string& text : cases) {
        // The payloads run through the types with a handler of their own and through the general
        // ones, as the failure has to be caught before the dispatch touches the message.
        for (int32_t type : {48, 42, 34, 47, 1, 49, 50, 10002}) {
            WechatMessage message;
            message.type = type;
            message.text = text;
            // A record from before the parse shows that a failed one neither clears the list nor
            // adds to it. The message owns the record and frees it.
            message.contents.push_back(new WechatMessageContent);
            message.contents.back()->text = "earlier";
            WechatParseContext context;
            EXPECT_EQ(ParseWechatXml(message, context), "") << text.substr(0, 40) << " type " << type;
            EXPECT_EQ(message.type, type);
            EXPECT_EQ(message.text, text);
            ASSERT_EQ(message.contents.size(), 1u);
            EXPECT_EQ(message.contents[0]->text, "earlier");
        }
    }
}

TEST(WechatContentParser, HostilePayloadsThatParseStayBounded) {
    struct Case {
        const char* name;
        int32_t type;
        std::string text;
        // Comparing sizes keeps a megabyte of text out of the failure output.
        size_t displaySize;
    };
    // Five bytes are expected: three from the name, the line break and one from the label. None of
    // these bytes may swallow the quote behind it, as the lead byte does in the test above.
    std::string notUtf8 = WechatLocationPayload("\xff\xfe\x80", "\xbf");
    // The reference to NUL ends the address after "a", which leaves one character. The runs give
    // 5000 + 1 + 5000 = 10001, the one being the line break between name and label. In the last
    // case tags inside a comment or CDATA must not count as nesting, so the emoji address "x" is
    // still found.
    const Case cases[] = {
        {"256 levels parse", 1, NestedElements(kMaxXmlDepth), 0},
        {"a megabyte of tags", 48, ManyTags(1 << 20), 0},
        {"an attribute of a megabyte", 47, HugeAttribute(1 << 20), 1 << 20},
        {"the most attributes one element may have", 42, ManyAttributes(kMaxXmlAttributes), 0},
        {"bytes that are not UTF-8", 48, notUtf8, 5},
        {"a character reference to NUL", 47, "<msg><emoji cdnurl=\"a&#0;b\"/></msg>", 1},
        {"runs of $ and %", 48, WechatLocationPayload(std::string(5000, '$'), std::string(5000, '%')), 10001},
        {"comments and CDATA holding tags", 47,
         "<msg><!-- <a><a><a> --><![CDATA[<b><b>]]><emoji cdnurl=\"x\"/></msg>", 1},
    };
    for (const Case& c : cases) {
        WechatMessage message;
        message.type = c.type;
        message.text = c.text;
        WechatParseContext context;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(ParseWechatXml(message, context).size(), c.displaySize) << c.name;
        // The bound is generous for a slow or instrumented build; it is there to catch work that
        // grows with the square of the payload.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10.0) << c.name;
    }
}

TEST(WechatContentParser, ResetEmptiesTheTextsAndKeepsTheLanguage) {
    // One payload parses and the other does not, since the reset has to happen on both ways out.
    for (const std::string& text : {WechatLocationPayload("Cafe", "x"), std::string("<msg>")}) {
        WechatParseContext context;
        context.language = 3;
        context.threadName = "thread";
        context.ownerHash = "0123456789abcdef0123456789abcdef";
        context.ownerName = "owner";
        WechatMessage message;
        message.type = 48;
        // The prefix gives leadingText something to hold, so that finding it empty afterwards
        // means something.
        message.text = "lead" + text;
        ParseWechatXml(message, context);
        EXPECT_EQ(context.document, nullptr);
        // The joined text is empty just when the four parts are, so one check covers them.
        EXPECT_EQ(context.threadName + context.leadingText + context.ownerHash + context.ownerName, "");
        EXPECT_EQ(context.language, 3);
    }
}

// ---- The limits check against TinyXML's own tree ----------------------------------------------------------

int TreeDepth(const TiXmlNode* root) {
    int deepest = 0;
    // An explicit stack instead of recursion, so a very deep tree cannot exhaust the call stack.
    // The root counts as 0: for a document holding <r><a/></r>, r is at 1, a at 2, and the result
    // is 2.
    std::vector<std::pair<const TiXmlNode*, int>> stack{{root, 0}};
    while (!stack.empty()) {
        // The pair is copied, because pop_back destroys the element a reference would point to.
        const auto [node, depth] = stack.back();
        stack.pop_back();
        deepest = std::max(deepest, depth);
        for (const TiXmlElement* child = node->FirstChildElement(); child; child = child->NextSiblingElement())
            stack.push_back({child, depth + 1});
    }
    return deepest;
}

// Random markup at the edge of the limit, mixing what TinyXML reads differently from a plain tag count:
// quoted values holding tags, references running over tags, multi-byte steps over "<", comments, CDATA,
// declarations and unknown nodes holding tags, byte-order marks between attributes; now and then a
// piece that ends TinyXML's parse.
std::string RandomMarkup(std::mt19937& random) {
    static const char* const opens[] = {"<a>", "<a x=\"/>\">", "<a x='</a>'>", "<a x=y>", "<a \xef\xbb\xbf x=\"1\">",
                                        "<a x=\"&#x3e;\xe4\xb8\xad\">"};
    static const char* const others[] = {
        "<a/>", "<a x=y/>", "&#65;", "&amp;", "\xe4\xb8\xad", "text", " ", "\n", "&#</a>#1;", "&#x</a>x1f;",
        "\xe4</a>", "\xe4<a>", "<!-- <a> </a> -->", "<![CDATA[<a></a>]]>", "<?xml version='<a>'?>",
        "<?xml v'<a>?>", "<!DOCTYPE <a>>", "<1 <a>>", ">", "/", "=",
    };
    static const char* const breakers[] = {"<", "'", "\"", "< a>", "<a x=\"", "&#", "\xf0", "<a y>"};
    // The distribution includes both ends, hence count - 1 as the highest index.
    auto pick = [&random](size_t count) { return std::uniform_int_distribution<size_t>(0, count - 1)(random); };
    std::uniform_int_distribution<int> percent(0, 99);
    std::string text = "<r>";
    int depth = 0;  // as the pieces mean it; TinyXML's reading differs where the pieces say so
    for (int i = std::uniform_int_distribution<int>(600, 1500)(random); i > 0; --i) {
        const int roll = percent(random);
        // Below 270 levels 45 of 100 rolls open an element and 25 close one, so the depth climbs
        // by about 0.2 a piece: some 120 levels after 600 pieces, and near 270 well before 1500.
        // From there the shares swap and it sinks again. Long texts thus hover around the limit of
        // 256 while short ones stay below it.
        if (roll < (depth < 270 ? 45 : 25)) {
            text += opens[pick(sizeof opens / sizeof opens[0])];
            ++depth;
        } else if (roll < 70 && depth > 0) {
            text += "</a>";
            --depth;
        } else if (roll == 99 && percent(random) < 30) {
            text += breakers[pick(sizeof breakers / sizeof breakers[0])];
        } else {
            text += others[pick(sizeof others / sizeof others[0])];
        }
    }
    while (depth-- > 0) text += "</a>";
    return text + "</r>";
}

TEST(WechatContentParser, LimitsCheckNeverLetsTinyXmlNestDeeper) {
    // A fixed seed repeats the same rounds on each run with one standard library; the
    // distributions may give other values with another.
    std::mt19937 random(20240511);
    int refused = 0;
    int deep = 0;
    for (int round = 0; round < 600; ++round) {
        // Every seventh round nests cleanly, 250 to 262 deep, which straddles the limit of 256
        // without any odd markup. The check and TinyXML get the same padded text, so their
        // verdicts can be compared.
        const std::string padded = PaddedXmlText(round % 7 == 0 ? NestedElements(250 + round % 13) : RandomMarkup(random));
        const bool within = XmlWithinLimits(padded);
        TiXmlDocument document;
        document.Parse(padded.c_str(), nullptr, TIXML_ENCODING_UTF8);
        const int depth = TreeDepth(&document);
        // An element whose start tag fails still joins the tree, one level below the deepest opened.
        // Past the point where TinyXML stops with an error the check may count on: such a payload does
        // not parse either way.
        if (within) {
            EXPECT_LE(depth, kMaxXmlDepth + 1) << padded;
        } else if (!document.Error()) {
            // A refusal has to be justified just where TinyXML parses the text to the end: there
            // the tree must really be too deep.
            EXPECT_GT(depth, kMaxXmlDepth) << padded;
        }
        refused += !within;
        // Counts the rounds deeper than half the limit. Together with refused it keeps the test
        // from passing on texts that are too shallow to prove anything.
        deep += depth > kMaxXmlDepth / 2;
    }
    EXPECT_GT(refused, 20);  // the cases reach the limit from both sides
    EXPECT_GT(deep, 100);
}

// ---- Markup removal ----------------------------------------------------------------------------------------

std::string RemoveMarkupByLoop(std::string text) {
    // Starts over from the front after each removal, which is slow but easy to verify by eye. It
    // serves as the reference for RemoveMarkup.
    for (;;) {
        const size_t open = text.find('<');
        const size_t close = text.find('>');
        if (open == std::string::npos || close == std::string::npos) return text;
        if (close > open) {
            // Removes from the first "<" to the first ">", whatever lies between. "<<a>b>c" loses
            // "<<a>", and as "b>c" has no "<" left, the loop ends there.
            text.erase(open, close - open + 1);
        } else {
            // The first ">" stands before the first "<", so the rest from the "<" on is cut, even
            // if it holds a whole tag: "1 > 2 <b>x" becomes "1 > 2 ".
            text.erase(open);
            return text;
        }
    }
}

TEST(WechatContentParser, RemoveMarkupGivesTheLoopsResult) {
    struct Case {
        const char* text;
        const char* expected;
    };
    for (const Case& c : {Case{"<a href=\"x\">link</a>_wc_custom_link_", "link_wc_custom_link_"}, Case{"a<b> c+d", "a c+d"},
                          Case{"1 > 2 <b>x", "1 > 2 "}, Case{"<<a>b>c", "b>c"}, Case{"no tags", "no tags"},
                          Case{"a < b", "a < b"}, Case{"a > b", "a > b"}, Case{"<a>", ""}, Case{"", ""},
                          Case{"x<a><b>y</b></a>z", "xyz"}, Case{"<a>>b<", ">b"}})
        EXPECT_EQ(RemoveMarkup(c.text), c.expected) << c.text;

    std::mt19937 random(7);
    std::uniform_int_distribution<int> pick(0, 3);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        // Four letters, half of them brackets, in lengths from 0 to 39, so that stray and crossed
        // brackets come up often.
        for (int i = round % 40; i > 0; --i) text += "<>ab"[pick(random)];
        EXPECT_EQ(RemoveMarkup(text), RemoveMarkupByLoop(text)) << text;
    }

    const std::string tags = ManyTags(1 << 20);
    const auto start = std::chrono::steady_clock::now();
    // Eleven bytes are the frame around the repeated tags, and every eight bytes inside leave one
    // x: a text of 27 bytes would give "xx".
    EXPECT_EQ(RemoveMarkup(tags), std::string((tags.size() - 11) / 8, 'x'));
    // Removing tag by tag from the front would move the remaining text each time and grow with the
    // square of its length; this bound asks for a single sweep.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 2.0);
}

// ---- Two managers at once ------------------------------------------------------------------------------------

TEST(WechatContentParser, TwoParsersEachWithItsOwnContextRunAtOnce) {
    const std::vector<WechatMixMessage> mix = WechatMessageMix(20000, 50);
    auto parseAll = [&mix](std::vector<std::string>& results) {
        // One context serves the whole run, so a text left over from one message would show in the
        // results of the next.
        WechatParseContext context;  // the manager's own
        for (const WechatMixMessage& m : mix) {
            if (m.text.find('<') == std::string::npos) continue;
            WechatMessage message;
            message.type = m.type;
            message.text = m.text;
            context.language = 2;
            // Set again for each message because the parse empties it.
            context.threadName = "conversation";
            // Joins display text, resulting type and number of records, so a difference in any of
            // them makes the strings unequal.
            results.push_back(ParseWechatXml(message, context) + "#" + std::to_string(message.type) + "#" +
                              std::to_string(message.contents.size()));
        }
    };
    std::vector<std::string> alone, first, second;
    // The run without a second thread gives the expected results and is finished before the
    // threads start.
    parseAll(alone);
    // std::thread copies its arguments, so the result vector needs std::ref to be filled in place.
    // Each thread writes to its own vector, and the shared mix is just read.
    std::thread a(parseAll, std::ref(first));
    std::thread b(parseAll, std::ref(second));
    a.join();
    b.join();
    // Makes sure the mix really held thousands of payloads with markup, as messages without "<"
    // are skipped.
    EXPECT_GT(alone.size(), 3000u);
    EXPECT_EQ(first, alone);
    EXPECT_EQ(second, alone);
}

}  // namespace
