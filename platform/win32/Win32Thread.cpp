// Thread priority on Windows: the thread priorities of the kernel.
#include "platform/Sync.h"

#include <windows.h>

bool SetCurrentThreadPriority(ThreadPriority priority) {
  const int nPriority = priority == ThreadPriority::AboveNormal ? THREAD_PRIORITY_ABOVE_NORMAL : THREAD_PRIORITY_NORMAL;
  return ::SetThreadPriority(::GetCurrentThread(), nPriority) != FALSE;
}
