// The QQ manager: finds the backup's QQ accounts and loads each with its conversations and messages.
// One per IDevice::GetQQManager call; the host runs the task LoadQQData returns, reads the account
// list and ends the manager with Release. The accounts outlive it: each is freed by its own Release.
#pragma once

#include <string>
#include <vector>

class ITask;
class IAccount;

class IQQManager {
public:
    virtual ITask* LoadQQData(int unused) = 0;  // the scan task, owned by the host
    // The manager's accounts in the order made; never null, valid until Release.
    virtual std::vector<IAccount*>* GetAccountList() = 0;
    // The first account whose uin is exactly uin into *out (left as it was when none): 0; 30 for a
    // null out.
    virtual int GetAccount(const std::string& uin, IAccount** out) = 0;
    virtual void Release() = 0;
    virtual int LoadQQRecord() = 0;

protected:
    ~IQQManager() = default;  // ended with Release
};
