#pragma once

#include <pthread.h>

namespace volara::util {

// Names the calling thread as `top -H`, `ps -L`, perf and gdb show it (at most 15 characters), so that a
// program's threads can be told apart and counted by kind.
inline void NameThisThread(const char* name) { pthread_setname_np(pthread_self(), name); }

}  // namespace volara::util
