// The WeChat account finder: one per IDevice getter call, ended by the host with Release.
#pragma once

class IWechatAccount {
public:
    virtual int Release() = 0;

protected:
    ~IWechatAccount() = default;  // ended with Release
};
