// Times the WeChat content parser over the payloads of a large generated account (backupgen's message
// mix: a million messages over 5,000 conversations, one in five with a payload), next to TinyXML's bare
// parse of the same texts in the same run; then the same with twice the messages, to look for a step
// that grows faster than the payloads; and the memory the parse keeps per message (resident growth
// after malloc_trim), which should be its content records and nothing else.
// Usage: wechat_load [--messages N] [--conversations N] [--runs N] [--cpu N]
#include <malloc.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tinyxml.h>

#include "BenchTiming.h"
#include "backupgen/WechatPayloads.h"
#include "wechat/WechatContentParser.h"

namespace {

using bench::Clock;
using bench::Seconds;

double Fastest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }

size_t ResidentBytes() {
    long pages = 0, resident = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm) return 0;
    if (fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(statm);
    return static_cast<size_t>(resident) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

size_t HeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Payload {
    int32_t type;
    std::string text;
    std::string xml;  // the text from its first "<": what TinyXML parses in both
};

// The messages as the load holds them before parsing: type and text.
std::vector<std::unique_ptr<WechatMessage>> Messages(const std::vector<Payload>& payloads) {
    std::vector<std::unique_ptr<WechatMessage>> messages;
    messages.reserve(payloads.size());
    for (const Payload& p : payloads) {
        messages.emplace_back(new WechatMessage);
        messages.back()->type = p.type;
        messages.back()->direction = 1;
        messages.back()->text = p.text;
    }
    return messages;
}

struct Run {
    double bare = 0, parse = 0;
    size_t records = 0;
    size_t kept = 0;  // heap bytes the parse kept
    size_t resident = 0;
};

// Both parses over the same payloads, block by block in turn, so a change in the machine's load
// between them touches both alike; the messages and their records stay until the end of the run.
Run Once(const std::vector<Payload>& payloads) {
    constexpr size_t kBlock = 2000;
    auto messages = Messages(payloads);
    malloc_trim(0);
    const size_t residentBefore = ResidentBytes(), heapBefore = HeapInUse();
    Run run;
    WechatParseContext context;
    size_t roots = 0, display = 0;
    for (size_t from = 0; from < payloads.size(); from += kBlock) {
        const size_t to = std::min(payloads.size(), from + kBlock);
        Clock::time_point start = Clock::now();
        for (size_t i = from; i < to; ++i) {
            TiXmlDocument document;
            document.Parse(payloads[i].xml.c_str(), nullptr, TIXML_ENCODING_UTF8);
            roots += document.FirstChildElement() != nullptr;
        }
        run.bare += Seconds(start);
        start = Clock::now();
        for (size_t i = from; i < to; ++i) {
            context.language = 1;
            context.threadName = "conversation";
            display += ParseWechatXml(*messages[i], context).size();
        }
        run.parse += Seconds(start);
    }
    malloc_trim(0);  // what the parses freed again is not kept
    run.kept = HeapInUse() - heapBefore;
    run.resident = ResidentBytes() - residentBefore;
    for (const auto& message : messages) run.records += message->contents.size();
    if (roots != payloads.size()) std::fprintf(stderr, "bare parse: %zu of %zu had a root\n", roots, payloads.size());
    if (display == 0) std::fprintf(stderr, "no display text\n");
    return run;
}

struct Figures {
    size_t messages, payloads, records;
    double bare, parse, ratio;
    double residentPerMessage, heapPerMessage, heapPerRecord;
};

Figures Measure(int messageCount, int conversations, int runs) {
    std::vector<Payload> payloads;
    for (backupgen::WechatMixMessage& m : backupgen::WechatMessageMix(messageCount, conversations))
        if (m.text.find('<') != std::string::npos) payloads.push_back({m.type, m.text, m.text.substr(m.text.find('<'))});

    std::vector<double> bare, parse, ratio;
    Figures figures{static_cast<size_t>(messageCount), payloads.size(), 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < runs; ++i) {
        const Run run = Once(payloads);
        bare.push_back(run.bare);
        parse.push_back(run.parse);
        ratio.push_back(run.parse / run.bare);
        figures.records = run.records;
        figures.residentPerMessage = static_cast<double>(run.resident) / payloads.size();
        figures.heapPerMessage = static_cast<double>(run.kept) / payloads.size();
        figures.heapPerRecord = run.records ? static_cast<double>(run.kept) / run.records : 0;
    }
    figures.bare = Fastest(bare);
    figures.parse = Fastest(parse);
    figures.ratio = bench::Median(ratio);
    return figures;
}

void Print(const Figures& f) {
    std::printf("%9zu messages, %7zu payloads, %7zu records: bare %.3f s, ParseWechatXml %.3f s (fastest), "
                "ratio %.2f (median of the runs' ratios); kept per parsed message %.0f B resident, %.0f B heap "
                "(%.0f B per record)\n",
                f.messages, f.payloads, f.records, f.bare, f.parse, f.ratio, f.residentPerMessage, f.heapPerMessage,
                f.heapPerRecord);
}

}  // namespace

int main(int argc, char** argv) {
    int messages = 1000000, conversations = 5000, runs = 3, cpu = -1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--messages")) messages = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--conversations")) conversations = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--runs")) runs = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--cpu")) cpu = std::atoi(argv[i + 1]);
    }
    if (messages <= 0 || conversations <= 0 || runs <= 0) {
        std::fprintf(stderr, "usage: %s [--messages N] [--conversations N] [--runs N] [--cpu N]\n", argv[0]);
        return 2;
    }
    if (cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        sched_setaffinity(0, sizeof set, &set);
    }
    std::printf("sizeof(WechatMessageContent) %zu B, sizeof(WechatMessage) %zu B\n", sizeof(WechatMessageContent),
                sizeof(WechatMessage));
    const Figures once = Measure(messages, conversations, runs);
    Print(once);
    const Figures twice = Measure(messages * 2, conversations, runs);
    Print(twice);
    std::printf("doubling: bare x%.2f, ParseWechatXml x%.2f\n", twice.bare / once.bare, twice.parse / once.parse);
    return 0;
}
