// The WeChat records' own operations: a message frees its content, a conversation its messages, and
// the manager's conversation list frees what it still holds.
#include "ravelbox/WechatRecords.h"

#include <algorithm>

#include "chat/ChatShared.h"
#include "wechat/WechatThreadList.h"

WechatMessage::~WechatMessage() {
    for (WechatMessageContent* content : contents) delete content;
}

CWechatThread::~CWechatThread() { FreeThreadMessages(messages); }

int32_t CWechatThread::GetCount() { return ThreadMessageCount(messages); }

WechatMessage* CWechatThread::GetMessage(int32_t index) { return ThreadMessageAt(messages, index); }

int CWechatThread::Release() {
    if (ownerList) std::replace(ownerList->begin(), ownerList->end(), this, static_cast<CWechatThread*>(nullptr));
    delete this;
    return 0;
}

void AddListedThread(WechatThreadList& threads, CWechatThread* thread) {
    if (thread) thread->ownerList = &threads;
    threads.push_back(thread);
}

int ReleaseThreadAt(WechatThreadList& threads, unsigned int index) {
    if (index >= threads.size()) return -1;
    delete threads[index];
    threads[index] = nullptr;
    return 0;
}

void FreeListedThreads(WechatThreadList& threads) {
    for (CWechatThread* thread : threads) delete thread;
    WechatThreadList().swap(threads);
}
