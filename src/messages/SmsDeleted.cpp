// Recovery of deleted sms.db rows from the file's free space, run by the load after the live rows of
// a root were read (rootScope marks that root's handles and pairs). Not written yet: it restores nothing.
#include "messages/SmsManager.h"

int CSmsManager::GetDeleteSms(std::wstring /*root*/, CCallBack* /*callback*/) { return 0; }

int CSmsManager::GetDeleteSmsiOS10(std::wstring /*root*/, CCallBack* /*callback*/) { return 0; }
