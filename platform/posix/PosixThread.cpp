// Thread priority on Linux: every thread of the program runs at the normal priority. Raising a
// thread above its process's priority needs a privilege (CAP_SYS_NICE) that a desktop program
// run by a user does not have, so the request is left at that.
#include "platform/Sync.h"

bool SetCurrentThreadPriority(ThreadPriority priority) { return priority == ThreadPriority::Normal; }
