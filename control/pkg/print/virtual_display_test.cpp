/*
 * Runs an X server of its own for a test and lets the test look for windows and press keys on it.
 * The constructor starts Xvfb, reads the display number it picked from a pipe and connects to it;
 * if that does not succeed the connection stays null, and the window methods return 0 or do
 * nothing. Stop resets the connection and the process id, so the destructor can call it again
 * after the test did.
 */
#include "control/pkg/print/virtual_display_test.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <vector>

extern char** environ;

namespace volara::control::print {
namespace {

using Clock = std::chrono::steady_clock;

Display* Dpy(void* d) { return static_cast<Display*>(d); }

// Reads only _NET_WM_NAME of type UTF8_STRING; a window that has just the older WM_NAME comes out
// with an empty title. The length 1024 counts 32-bit units, so up to 4096 bytes are fetched.
std::string WindowTitle(Display* dpy, Window w) {
  Atom net_wm_name = XInternAtom(dpy, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(dpy, w, net_wm_name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) ==
          Success &&
      data != nullptr) {
    title.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return title;
}

// Only direct children of the root are searched. Nothing here starts a window manager, which could
// put a program's window inside a frame and so one level deeper.
std::vector<Window> TitledWindows(Display* dpy, const std::string& title) {
  std::vector<Window> found;
  Window root_return = 0, parent = 0;
  Window* children = nullptr;
  unsigned int n = 0;
  if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &n) == 0) return found;
  for (unsigned int i = 0; i < n; ++i) {
    XWindowAttributes attrs;
    if (XGetWindowAttributes(dpy, children[i], &attrs) == 0 || attrs.map_state != IsViewable) continue;
    if (WindowTitle(dpy, children[i]) == title) found.push_back(children[i]);
  }
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace

VirtualDisplay::VirtualDisplay() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  // Xvfb picks a free display number itself and writes it to descriptor 3.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The copy at descriptor 3 has no close-on-exec flag and survives into Xvfb, while both original
  // pipe ends close there.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  std::vector<std::string> args = {"Xvfb", "-displayfd",  "3",         "-screen",
                                   "0",    "1024x768x24", "-nolisten", "tcp"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return;
  }
  std::string number;
  auto deadline = Clock::now() + std::chrono::seconds(15);
  // The number may arrive in pieces, so it is complete only at the newline: "99\n" gives ":99".
  // The short poll lets the loop notice its deadline even when Xvfb stays silent.
  while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[16];
    ssize_t r = ::read(fds[0], buf, sizeof buf);
    if (r <= 0) break;
    number.append(buf, static_cast<size_t>(r));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) return;
  name_ = ":" + number.substr(0, number.find('\n'));
  display_ = XOpenDisplay(name_.c_str());
}

VirtualDisplay::~VirtualDisplay() { Stop(); }

void VirtualDisplay::Stop() {
  // The connection goes before the server, because Xlib by default ends the whole process when it
  // finds its server gone.
  if (display_ != nullptr) XCloseDisplay(Dpy(display_));
  display_ = nullptr;
  // The guard matters: kill with -1 would signal every process the user may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

int VirtualDisplay::CountWindows(const std::string& title) {
  if (display_ == nullptr) return 0;
  return static_cast<int>(TitledWindows(Dpy(display_), title).size());
}

// Looks again every 50 ms. A limit of zero or less returns 0 without looking once.
unsigned long VirtualDisplay::WaitForWindow(const std::string& title, std::chrono::milliseconds limit) {
  if (display_ == nullptr) return 0;
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    auto found = TitledWindows(Dpy(display_), title);
    if (!found.empty()) return found.front();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return 0;
}

void VirtualDisplay::PressKey(unsigned long window, const char* key) {
  Display* dpy = Dpy(display_);
  if (dpy == nullptr) return;
  XSetInputFocus(dpy, window, RevertToParent, CurrentTime);
  XSync(dpy, False);
  // The program takes the focus change before the key.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  KeyCode code = XKeysymToKeycode(dpy, XStringToKeysym(key));
  // XTest events name no window; they go wherever the focus is, which is why the focus is set
  // first.
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  XSync(dpy, False);
}

}  // namespace volara::control::print
