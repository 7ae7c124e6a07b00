// A merge of one database file into another of its kind: the working copy, the connection, one
// transaction and the cover of the destination, around the kind's own table steps.
#pragma once

#include <string>
#include <vector>

#include "MergeSql.h"
#include "confluxa/MergeBase.h"

namespace confluxa {

class DatabaseMerge : public CMergeBase {
public:
    int MergeAllData(std::wstring destination, std::wstring source) override;

protected:
    // The kind's table steps on a session inside its transaction; false rolls the merge back.
    virtual bool MergeTables(MergeSession& session) = 0;
    // Functions the database's own triggers call; they do nothing on the merge connection.
    virtual std::vector<const char*> NoOps() const { return {}; }
    // One database of this object's merge: 0, or the failure.
    int MergeOne(const std::wstring& destination, const std::wstring& source);
};

// The kinds.
CMergeBase* NewSmsMerge();
CMergeBase* NewChatStorageMerge();
CMergeBase* NewWeChatMerge();
CMergeBase* NewWeChatSessionMerge();

}  // namespace confluxa
