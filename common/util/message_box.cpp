#include "common/util/message_box.h"

#include <cstdio>

#include "common/util/mutex.h"

namespace volara::util {

namespace {

util::Mutex g_mu;
MessageBoxHandler g_handler GUARDED_BY(g_mu);

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
  util::MutexLock lock(g_mu);
  g_handler = std::move(handler);
}

void ShowErrorMessageBox(const std::string& title, const std::string& text) {
  MessageBoxHandler handler;
  {
    util::MutexLock lock(g_mu);
    handler = g_handler;
  }
  // The box is modal: the handler may block until the user closes it, so it runs outside the lock.
  if (handler) {
    handler(title, text);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace volara::util
