// The manager's list of conversations: it owns each listed conversation, and an entry released by the
// host stays in place, empty, so later indexes keep their meaning.
#pragma once

#include <vector>

#include "ravelbox/WechatRecords.h"

using WechatThreadList = std::vector<CWechatThread*>;

// Appends the conversation and points it at the list, so its own Release empties its entry.
void AddListedThread(WechatThreadList& threads, CWechatThread* thread);
// ReleaseThread: -1 and nothing changed when index is not below the count; otherwise the entry's
// conversation is freed (an empty entry stays empty), the entry left null, and 0.
int ReleaseThreadAt(WechatThreadList& threads, unsigned int index);
// Frees every conversation still listed and empties the list.
void FreeListedThreads(WechatThreadList& threads);
