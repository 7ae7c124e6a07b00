// The manager of one WeChat account: its conversations with their messages. The account finder
// (IWechatAccount) makes it and frees it with itself; the host runs its load task and reads
// conversations by index. Conversations stay the manager's until ReleaseThread or the manager's end.
#pragma once

#include <vector>

class ITask;
class CCallBack;
class CAsynTask;
class IWechatThread;
struct WechatMessage;

class IWechatManager {
public:
    virtual ITask* CreateLoadTask(void* unused) = 0;  // owned by the host
    virtual int LoadWechat(CCallBack* callback) = 0;
    virtual int GetCount() = 0;
    virtual int GetSmsNum() = 0;
    virtual IWechatThread* GetThreadByIndex(int index) = 0;  // null outside 0 .. count - 1
    virtual int Release() = 0;
    virtual CAsynTask* WipeDeletedRecord(CCallBack* callback) = 0;  // tasks are owned by the host
    virtual CAsynTask* DeleteSeletedRecord(std::vector<IWechatThread*> threads, CCallBack* callback) = 0;
    virtual CAsynTask* DeleteSeletedSmsAttachment(std::vector<WechatMessage*> messages, CCallBack* callback) = 0;
    // Frees the conversation at index and leaves its place empty; -1 past the end.
    virtual int ReleaseThread(unsigned int index) = 0;

protected:
    ~IWechatManager() = default;  // ended with Release or with its account
};
