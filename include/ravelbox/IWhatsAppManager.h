// The WhatsApp manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IWhatsAppManager {
public:
    virtual int Release() = 0;

protected:
    ~IWhatsAppManager() = default;  // ended with Release
};
