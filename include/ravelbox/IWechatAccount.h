// The WeChat account finder: its load finds every WeChat account of the backup and makes one
// IWechatManager per account. One per IDevice::GetWechatAccount call; the host runs its load task, reads
// the managers by index and ends it with Release, which frees every manager it made.
#pragma once

#include <string>

class ITask;
class CCallBack;
class IWechatManager;

class IWechatAccount {
public:
    virtual ITask* LoadWechatAccountData(void* unused) = 0;  // owned by the host
    virtual int LoadWechatAccount(CCallBack* callback) = 0;
    virtual int GetCount() = 0;  // managers
    virtual IWechatManager* GetManagerByIndex(int index) = 0;  // null outside 0 .. count - 1; the account's
    virtual int Release() = 0;
    virtual int SetSecondBackupFolder(std::wstring folder) = 0;
    virtual int GetLanguage() = 0;  // 1 English, 2 simplified Chinese, 3 traditional Chinese

protected:
    ~IWechatAccount() = default;  // ended with Release
};
