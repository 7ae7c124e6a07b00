// The voice-memo manager: one per IDevice getter call, ended by the host with Release.
#pragma once

class IVoiceMemoManager {
public:
    virtual int Release() = 0;

protected:
    ~IVoiceMemoManager() = default;  // ended with Release
};
