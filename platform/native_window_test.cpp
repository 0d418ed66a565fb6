// The native window on a real X server (Xvfb): the frameless GTK window must show the page the bridge
// serves, not an empty surface. The screen is read back with xwd, as a person would take a screenshot.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/testing/sandbox.h"

namespace {

using namespace std::chrono_literals;

bool OnPath(const char* program) {
  std::string cmd = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

uint32_t Be32(const std::string& d, std::size_t at) {
  return (uint32_t(uint8_t(d[at])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
         (uint32_t(uint8_t(d[at + 2])) << 8) | uint32_t(uint8_t(d[at + 3]));
}

struct Screen {
  int width = 0, height = 0;
  std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel
};

// Reads an X window dump (ZPixmap, true colour), the format xwd writes.
bool ReadXwd(const std::filesystem::path& path, Screen& out) {
  std::ifstream in(path, std::ios::binary);
  std::string d((std::istreambuf_iterator<char>(in)), {});
  if (d.size() < 100) return false;
  uint32_t header_size = Be32(d, 0), format = Be32(d, 8), width = Be32(d, 16), height = Be32(d, 20);
  uint32_t byte_order = Be32(d, 28), bits_per_pixel = Be32(d, 44), bytes_per_line = Be32(d, 48);
  uint32_t red_mask = Be32(d, 56), green_mask = Be32(d, 60), blue_mask = Be32(d, 64), ncolors = Be32(d, 76);
  if (format != 2 || (bits_per_pixel != 24 && bits_per_pixel != 32)) return false;
  std::size_t offset = header_size + std::size_t(ncolors) * 12;
  std::size_t pixel_bytes = bits_per_pixel / 8;
  if (d.size() < offset + std::size_t(bytes_per_line) * height) return false;
  auto shift_of = [](uint32_t mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) mask >>= 1, ++s;
    return s;
  };
  out.width = int(width);
  out.height = int(height);
  out.rgb.resize(std::size_t(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      std::size_t p = offset + std::size_t(y) * bytes_per_line + std::size_t(x) * pixel_bytes;
      uint32_t v = 0;
      for (std::size_t i = 0; i < pixel_bytes; ++i) {
        uint32_t byte = uint8_t(d[p + i]);
        v |= byte_order == 0 ? byte << (8 * i) : byte << (8 * (pixel_bytes - 1 - i));
      }
      uint32_t r = (v & red_mask) >> shift_of(red_mask), g = (v & green_mask) >> shift_of(green_mask),
               b = (v & blue_mask) >> shift_of(blue_mask);
      out.rgb[std::size_t(y) * width + x] = (r << 16) | (g << 8) | b;
    }
  }
  return true;
}

// Runs a shell script inside a virtual display, with the leak suppressions GTK needs; the script's status.
int RunInVirtualDisplay(const std::filesystem::path& script) {
  auto supp = std::filesystem::path(VOLARA_SOURCE_DIR) / "platform" / "testapp" / "lsan_gtk.supp";
  std::string cmd = "LSAN_OPTIONS=suppressions='" + supp.string() +
                    "' xvfb-run -a -s '-screen 0 1024x768x24' sh '" + script.string() + "'";
  return std::system(cmd.c_str());
}

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

class NativeWindowTest : public volara::testing::SandboxedTest {};

TEST_F(NativeWindowTest, TheWindowShowsThePage) {
  ASSERT_TRUE(OnPath("xvfb-run") && OnPath("xwd"))
      << "needs xvfb-run and xwd (packages xvfb, x11-apps; scripts/install-deps)";
  auto app = volara::testing::BinPath("bridge-testapp");
  auto out = tmp_ / "app.out";
  auto shot = tmp_ / "screen.xwd";
  auto url_file = tmp_ / "url.txt";
  auto supp = std::filesystem::path(VOLARA_SOURCE_DIR) / "platform" / "testapp" / "lsan_gtk.supp";
  auto stop = tmp_ / "stop";
  // Inside the virtual display: start the program with a window, wait until its page has loaded ("Launched
  // app." comes from the front-end-ready hook), then take the screen again and again until the test has seen
  // the page painted (WebKit paints after the load, later the busier the computer is), and close.
  auto script = tmp_ / "screenshot.sh";
  std::ofstream(script) << "'" << app.string() << "' --url-file '" << url_file.string() << "' >'"
                        << out.string() << "' 2>&1 &\n"
                        << "pid=$!\n"
                        << "for i in $(seq 1 600); do grep -q 'Launched app.' '" << out.string()
                        << "' && break; sleep 0.1; done\n"
                        << "for i in $(seq 1 600); do [ -e '" << stop.string() << "' ] && break\n"
                        << "  xwd -root -silent >'" << shot.string() << ".part' && mv '" << shot.string()
                        << ".part' '" << shot.string() << "'; sleep 0.1; done\n"
                        << "kill -INT $pid\n"
                        << "wait $pid\n";
  std::string cmd = "LSAN_OPTIONS=suppressions='" + supp.string() +
                    "' xvfb-run -a -s '-screen 0 1024x768x24' sh '" + script.string() + "'";
  FILE* run = popen(cmd.c_str(), "r");
  ASSERT_NE(run, nullptr);
  Screen screen;
  std::size_t page_body = 0, title_bar = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    if (!std::filesystem::exists(shot) || !ReadXwd(shot, screen)) continue;
    page_body = title_bar = 0;
    for (uint32_t px : screen.rgb) {
      if (px == 0xf4b400) ++page_body;
      if (px == 0x0b5fa5) ++title_bar;
    }
    if (page_body > 300000u && title_bar > 30000u) break;
  }
  std::ofstream(stop).put('\n');
  int status = pclose(run);
  std::ifstream log(out);
  std::string output((std::istreambuf_iterator<char>(log)), {});
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("Launched app."), std::string::npos) << output;
  EXPECT_EQ(output.find("VOLARA_URL"), std::string::npos) << "a program with a window prints no address";
  std::string url_text = ReadText(url_file);
  EXPECT_TRUE(url_text.starts_with("http://127.0.0.1:"))
      << "but writes it where it was asked to: " << url_text;

  // The 800 x 500 window holds about 350,000 pixels of the page's body colour and 40,000 of its bar.
  EXPECT_GT(page_body, 300000u) << "the page's body is not on the screen";
  EXPECT_GT(title_bar, 30000u) << "the page's title bar is not on the screen";
}

// A page that tries to leave for another site stays where it is; the address
// goes to the system's browser (a stand-in, this user's browser for GIO and xdg-open alike) and the
// other site is never asked for anything.
TEST_F(NativeWindowTest, AnotherSiteOpensInTheBrowserAndNeverInTheWindow) {
  ASSERT_TRUE(OnPath("xvfb-run") && OnPath("python3")) << "needs xvfb-run and python3";
  auto app = volara::testing::BinPath("bridge-testapp").string();
  auto dir = tmp_.string();
  std::filesystem::create_directories(tmp_ / "bin");
  std::filesystem::create_directories(tmp_ / "data" / "applications");
  std::filesystem::create_directories(tmp_ / "config");
  std::ofstream(tmp_ / "bin" / "xdg-open") << "#!/bin/sh\necho \"$1\" >>'" << dir << "/opened.txt'\n";
  std::filesystem::permissions(tmp_ / "bin" / "xdg-open", std::filesystem::perms::owner_all);
  // The stand-in is this user's browser, for GIO as for xdg-open.
  std::ofstream(tmp_ / "data" / "applications" / "volara-test-browser.desktop")
      << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << dir << "/bin/xdg-open %u\n"
      << "MimeType=x-scheme-handler/http;x-scheme-handler/https;\n";
  std::ofstream(tmp_ / "config" / "mimeapps.list") << "[Default Applications]\n"
                                                   << "x-scheme-handler/http=volara-test-browser.desktop\n"
                                                   << "x-scheme-handler/https=volara-test-browser.desktop\n";
  auto script = tmp_ / "leave.sh";
  std::ofstream(script)
      << "cd '" << dir << "'\n"
      << "python3 -u -m http.server --bind 127.0.0.1 0 >site.out 2>&1 &\n"
      << "site=$!\n"
      << "for i in $(seq 1 300); do grep -q 'port [0-9]' site.out && break; sleep 0.1; done\n"
      << "port=$(sed -n 's/.*port \\([0-9]*\\).*/\\1/p' site.out | head -n 1)\n"
      << "PATH=\"" << dir << "/bin:$PATH\" XDG_DATA_HOME=\"" << dir << "/data\" XDG_CONFIG_HOME=\"" << dir
      << "/config\" '" << app << "' --leave-to \"http://127.0.0.1:$port/\" >app.out 2>&1 &\n"
      << "p=$!\n"
      << "for i in $(seq 1 600); do grep -q same-window opened.txt 2>/dev/null && break; sleep 0.1; done\n"
      << "echo \"$port\" >port.txt\n"
      << "kill -INT $p; wait $p; echo $? >app.rc\n"
      << "kill $site\n";
  ASSERT_EQ(RunInVirtualDisplay(script), 0);
  auto read = [&](const char* name) { return ReadText(tmp_ / name); };
  const std::string port = read("port.txt"), output = read("app.out");
  ASSERT_FALSE(port.empty() || port == "\n") << read("site.out");
  const std::string site = "http://127.0.0.1:" + port.substr(0, port.size() - 1) + "/";
  auto opened = read("opened.txt");
  EXPECT_NE(opened.find(site + "same-window\n"), std::string::npos) << opened << output;
  EXPECT_EQ(read("site.out").find("GET "), std::string::npos) << "the window never asked the other site";
  EXPECT_NE(output.find("Another site opens in the system's browser, not in the window."), std::string::npos);
  EXPECT_EQ(read("app.rc"), "0\n") << output;
}

// The single-instance lock with a display: the second start shows a real message box (a dialog window of
// its own process) and opens no window or bridge; the first keeps running and closes normally.
TEST_F(NativeWindowTest, ASecondInstanceShowsTheLockMessageAndLeavesTheFirstRunning) {
  ASSERT_TRUE(OnPath("xvfb-run") && OnPath("xwininfo") && OnPath("xprop"))
      << "needs xvfb-run, xwininfo and xprop (packages xvfb, x11-utils; scripts/install-deps)";
  auto app = volara::testing::BinPath("bridge-testapp").string();
  auto dir = tmp_.string();
  auto script = tmp_ / "twice.sh";
  std::ofstream(script)
      << "cd '" << dir << "'\n"
      << "'" << app << "' >first.out 2>&1 &\n"
      << "p1=$!\n"
      << "for i in $(seq 1 600); do grep -q 'Launched app.' first.out && break; sleep 0.1; done\n"
      << "'" << app << "' >second.out 2>&1 &\n"
      << "p2=$!\n"
      << "windows() { xwininfo -root -tree | grep '\"Volara Bridge Test\"' | awk '{print $1}'; }\n"
      << "for i in $(seq 1 300); do [ $(windows | wc -l) -ge 2 ] && break; sleep 0.1; done\n"
      << "for w in $(windows); do xprop -id $w _NET_WM_WINDOW_TYPE _NET_WM_PID; done >windows.txt\n"
      << "kill -TERM $p2; wait $p2\n"
      << "kill -INT $p1; wait $p1; echo $? >first.rc\n";
  ASSERT_EQ(RunInVirtualDisplay(script), 0);
  auto read = [&](const char* name) { return ReadText(tmp_ / name); };
  std::string windows = read("windows.txt"), second = read("second.out");
  // Two windows under the title: the first program's own and the second one's message box.
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(windows, "_NET_WM_WINDOW_TYPE_NORMAL"), 1u) << windows;
  EXPECT_EQ(count(windows, "_NET_WM_WINDOW_TYPE_DIALOG"), 1u) << windows;
  std::vector<std::string> pids;
  const std::string pid_key = "_NET_WM_PID(CARDINAL) = ";
  for (auto at = windows.find(pid_key); at != std::string::npos; at = windows.find(pid_key, at + 1))
    pids.push_back(windows.substr(at + pid_key.size(), windows.find('\n', at) - at - pid_key.size()));
  ASSERT_EQ(pids.size(), 2u) << windows;
  EXPECT_NE(pids[0], pids[1]) << "the message box belongs to the second program";
  EXPECT_NE(second.find("Another instance holds the application lock."), std::string::npos) << second;
  EXPECT_EQ(second.find("Bridge is serving."), std::string::npos) << second;
  EXPECT_EQ(read("first.rc"), "0\n") << read("first.out");
}

}  // namespace
