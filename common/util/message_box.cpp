#include "common/util/message_box.h"

#include <cstdio>
#include <mutex>

namespace volara::util {

namespace {

std::mutex g_mu;  // guards g_handler
MessageBoxHandler g_handler;

}  // namespace

void SetMessageBoxHandler(MessageBoxHandler handler) {
  std::lock_guard lock(g_mu);
  g_handler = std::move(handler);
}

void ShowErrorMessageBox(const std::string& title, const std::string& text) {
  MessageBoxHandler handler;
  {
    std::lock_guard lock(g_mu);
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
