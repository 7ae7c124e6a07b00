// Seeds for wechat_xml_fuzz: payloads of each dispatched kind in WeChat's shapes, prefixed with the two
// bytes the target reads (type index, direction), and markup near the nesting limit; written into the
// corpus folder given as the first argument.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "backupgen/WechatPayloads.h"

using namespace backupgen;

namespace {

// The target's type table: 48, 42, 34, 50, 47, 10002, 49, 1, 10000, 3.
enum TypeIndex { kLocation = 0, kCard, kVoice, kCall, kEmoji, kSystem, kApp, kText, kNotice, kOther };

bool Write(const std::string& folder, int number, TypeIndex type, int direction, const std::string& text) {
    std::ofstream out(folder + "/seed" + std::to_string(number), std::ios::binary);
    out << static_cast<char>(type) << static_cast<char>(direction) << text;
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
        return 2;
    }
    WechatArticleList articles;
    articles.count = 2;
    articles.templateNotice = true;
    articles.articles = {{"First", "digest one", "http://mp/1", "null", true, true},
                         {"Second", "digest two", "null", "http://mp/c2", true, true}};
    WechatArticleList single;
    single.articles = {{"Only", "the digest", "http://mp/0", "http://mp/c0", true, true}};
    WechatCard card;

    struct Seed {
        TypeIndex type;
        int direction;
        std::string text;
    };
    const std::vector<Seed> seeds = {
        {kLocation, 1, WechatLocationPayload("Cafe", "Main Street 1")},
        {kLocation, 1, WechatGroupText("wxid_x", WithXmlDeclaration(WechatLocationPayload("Park", "", false)))},
        {kCard, 0, WechatCardPayload(card)},
        {kVoice, 1, WechatVoicePayload(2600)},
        {kEmoji, 1, WechatEmojiPayload("http://emoji.example/1")},
        {kText, 1, WechatArticlesPayload(articles)},
        {kText, 1, WechatArticlesPayload(single)},
        {kApp, 1, "<msg><appmsg appid=\"\" sdkver=\"0\"><title>Link</title><des>about</des><type>5</type>"
                  "<url>http://x</url><appattach><cdnthumburl>u</cdnthumburl></appattach></appmsg>"
                  "<appinfo><appname>App</appname></appinfo></msg>"},
        {kCall, 0, "<voipinvitemsg><roomid>1</roomid><invitetype>1</invitetype></voipinvitemsg>"
                   "<voipextinfo><recvtime>1</recvtime></voipextinfo>"
                   "<voiplocalinfo><wordingtype>4</wordingtype><duration>65</duration></voiplocalinfo>"},
        {kSystem, 1, "<sysmsg type=\"sysmsgtemplate\"><sysmsgtemplate><content_template type=\"tmpl_type_profile\">"
                     "<plain><![CDATA[]]></plain><template><![CDATA[$username$ invited $names$]]></template>"
                     "<link_list><link name=\"username\" type=\"link_profile\"><memberlist><member>"
                     "<nickname><![CDATA[Amy]]></nickname></member></memberlist></link></link_list>"
                     "</content_template></sysmsgtemplate></sysmsg>"},
        {kNotice, 1, "<a href=\"weixin://x\">link</a>_wc_custom_link_"},
        {kOther, 1, "<msg><img src=\"x\"/><!-- <a><a> --><![CDATA[<b>]]></msg>"},
        {kText, 1, NestedElements(250)},
        {kText, 1, "<r><a x=\"/>\"><a x='</a>'>&#</a>#1;\xe4</a><a \xef\xbb\xbf y=\"1\"></a></a></a></r>"},
        {kEmoji, 1, "<msg><emoji cdnurl=\"a&#0;b&#x41;\xff\"/></msg>"},
        {kLocation, 1, WechatLocationPayload(std::string(40, '$'), std::string(40, '%'))},
    };
    int number = 0;
    for (const Seed& seed : seeds)
        if (!Write(argv[1], number++, seed.type, seed.direction, seed.text)) return 1;
    return 0;
}
