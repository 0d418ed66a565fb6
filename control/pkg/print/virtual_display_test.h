#pragma once

// A virtual X display (Xvfb) of a test's own, on which a program's real windows appear and get
// real key presses, as a person at the range computer would give them.

#include <sys/types.h>

#include <chrono>
#include <string>

namespace volara::control::print {

class VirtualDisplay {
 public:
  // Starts Xvfb on a free display number; ok() tells whether it came up.
  VirtualDisplay();
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;

  bool ok() const { return display_ != nullptr; }
  // ":N", for DISPLAY.
  const std::string& name() const { return name_; }

  // The mapped top-level windows titled `title`.
  int CountWindows(const std::string& title);
  // Waits for a mapped top-level window titled `title`; 0 when none came within the limit.
  unsigned long WaitForWindow(const std::string& title, std::chrono::milliseconds limit);
  // Gives the window the keyboard and presses and releases the key ("Return", "Escape").
  void PressKey(unsigned long window, const char* key);
  // Ends the X server now (a program still showing a window then loses its display).
  void Stop();

 private:
  pid_t pid_ = -1;
  void* display_ = nullptr;  // the test's own connection, Display*
  std::string name_;
};

}  // namespace volara::control::print
