// Confluxa's merge objects: CMergeBase::MergeFactory makes one for a merge kind; the caller sets the
// progress callback, calls MergeAllData(destination, source) and deletes the object. The inline
// members are defined here, so every library that includes this header exports them.
#pragma once

#include <string>

#define CONFLUXA_VISIBLE __attribute__((visibility("default")))
#if defined(CONFLUXA_BUILDING_LIBRARY)
#define CONFLUXA_API CONFLUXA_VISIBLE
#else
#define CONFLUXA_API
#endif

// Merge kinds.
constexpr int kMergeSms = 1;          // sms.db
constexpr int kMergeWhatsApp = 3;     // ChatStorage.sqlite
constexpr int kMergeWeChat = 4;       // "MM.sqlite^#^#WCDB_Contact.sqlite" of one account
constexpr int kMergeWeChatSession = 5;  // session/session.db of one account

// A merge's progress: its percentage and the context given with it.
typedef void (*MergeCallBack)(int percent, void* context);

class CONFLUXA_VISIBLE CIMergeBase {
public:
    CONFLUXA_VISIBLE CIMergeBase() {}
    CONFLUXA_VISIBLE CIMergeBase(const CIMergeBase&) {}
    CONFLUXA_VISIBLE CIMergeBase& operator=(const CIMergeBase&) { return *this; }

    virtual int MergeAllData(std::wstring destination, std::wstring source) = 0;
    virtual int MergeMessage(std::wstring a, std::wstring b, std::wstring c, std::wstring d) = 0;
    virtual int MergeChatSession(std::wstring a, std::wstring b, std::wstring c, std::wstring d) = 0;
    virtual void setCallBack(MergeCallBack function, void* context) = 0;
    virtual void stopMerge() = 0;
    virtual void SetSourceDBFilePath(std::wstring path) = 0;
    virtual void SetDestDBFilePath(std::wstring path) = 0;
};

class CONFLUXA_VISIBLE CMergeBase : public CIMergeBase {
public:
    CONFLUXA_VISIBLE CMergeBase() {}
    CONFLUXA_VISIBLE CMergeBase(const CMergeBase& other)
        : CIMergeBase(other), callback(other.callback), callbackContext(other.callbackContext),
          workingPath(other.workingPath), destinationPath(other.destinationPath) {}
    CONFLUXA_VISIBLE CMergeBase& operator=(const CMergeBase& other) {
        callback = other.callback;
        callbackContext = other.callbackContext;
        workingPath = other.workingPath;
        destinationPath = other.destinationPath;
        return *this;
    }

    CONFLUXA_VISIBLE int MergeAllData(std::wstring, std::wstring) override { return 0; }
    CONFLUXA_VISIBLE int MergeMessage(std::wstring, std::wstring, std::wstring, std::wstring) override { return 0; }
    CONFLUXA_VISIBLE int MergeChatSession(std::wstring, std::wstring, std::wstring, std::wstring) override { return 0; }
    CONFLUXA_VISIBLE void setCallBack(MergeCallBack function, void* context) override {
        callback = function;
        callbackContext = context;
    }
    CONFLUXA_VISIBLE void stopMerge() override {}
    CONFLUXA_VISIBLE void SetSourceDBFilePath(std::wstring) override {}
    CONFLUXA_VISIBLE void SetDestDBFilePath(std::wstring) override {}

    // The library's own helpers.
    virtual int SafeAtoi(const char* text);
    virtual double SafeAtof(const char* text);
    virtual void SafeGetBlob(void*& out, const void* blob);
    virtual void SafeGetText(char*& out, const char* text);
    virtual void SafeFree(void*& pointer);
    // The working copy of a destination: made beside it, put over it, or removed.
    virtual bool CreateDestDBtempPath(std::wstring destination);
    virtual void RemoveDestDBtempPath();
    virtual bool CoverDestDB(std::wstring destination);

    // Merge objects are deleted through this class, so the kind's own members go too.
    CONFLUXA_VISIBLE virtual ~CMergeBase() {}

    // A new merge object for the kind; null for a kind the library does not merge.
    CONFLUXA_API static CMergeBase* MergeFactory(int kind);

    MergeCallBack callback = nullptr;
    void* callbackContext = nullptr;
    std::wstring workingPath;      // the working copy of the destination (empty while none)
    std::wstring destinationPath;  // the destination it stands for

protected:
    void Progress(int percent) {
        if (callback) callback(percent, callbackContext);
    }
};
