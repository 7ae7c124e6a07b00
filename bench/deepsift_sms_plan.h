// The generated sms.db that the SMS load and Deepsift benchmarks time: messages spread over
// one-to-one conversations, one in a hundred with a picture.
#pragma once

#include <string>

#include "backupgen/SmsDb.h"

namespace bench {

inline backupgen::SmsBackupPlan SmsPlan(int messages, int conversations) {
    backupgen::SmsBackupPlan plan;
    plan.sms.iosMajor = 10;
    for (int c = 1; c <= conversations; ++c) {
        backupgen::SmsHandleRow h;
        h.rowId = c;
        h.id = "+1555" + std::to_string(1000000 + c);
        plan.sms.handles.push_back(h);
        backupgen::SmsChatRow chat;
        chat.rowId = c;
        chat.chatIdentifier = h.id;
        chat.serviceName = c % 2 ? "SMS" : "iMessage";
        chat.handles = {c};
        plan.sms.chats.push_back(chat);
    }
    plan.sms.messages.reserve(static_cast<size_t>(messages));
    for (int m = 1; m <= messages; ++m) {
        backupgen::SmsMessageRow row;
        row.rowId = m;
        row.chats = {1 + (m % conversations)};
        row.handleId = row.chats[0];
        row.date = 500000000 + m * 17LL;
        row.dateRead = row.date + 30;
        row.isFromMe = m % 3 == 0;
        row.text = "Message number " + std::to_string(m) + " with a line of ordinary text in it.";
        if (m % 100 == 0) {  // one in a hundred carries a picture
            backupgen::SmsAttachmentRow a;
            a.rowId = m / 100;
            a.guid = "A77ACED0-0000-4000-8000-" + std::to_string(100000000000LL + m);
            a.filename = "~/Library/SMS/Attachments/00/00/" + a.guid + "/IMG.JPG";
            plan.sms.attachments.push_back(a);
            row.attachments = {a.rowId};
        }
        plan.sms.messages.push_back(row);
    }
    return plan;
}

}  // namespace bench
