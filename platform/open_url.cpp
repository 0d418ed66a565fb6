/*
 * Decides which addresses may go to the system's browser and hands them over. BrowserUri turns the
 * text into a URI or refuses it, and LaunchXdgOpen passes a URI to xdg-open without checking it,
 * so BrowserUri has to come first. IsOwnAddress compares the origins of two addresses and starts
 * nothing.
 */
#include "platform/open_url.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cctype>
#include <cstring>
#include <thread>
#include <vector>

#include "common/util/errno_text.h"

extern char** environ;

namespace volara::platform {

namespace {

bool StartsWithNoCase(const std::string& s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

std::string FileUri(const std::string& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "file://";
  // The byte is unsigned so that values from 0x80 up still give a valid index into kHex: a space
  // (0x20) becomes %20, the byte 0xC3 becomes %C3.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// "scheme://host:port" of an address in lower case, or empty when it has none.
std::string OriginOf(const std::string& url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string::npos || scheme_end == 0) return {};
  // The search starts behind "://", whose slashes would otherwise end it. When nothing is found,
  // the whole address is the origin.
  const auto authority_end = url.find_first_of("/?#", scheme_end + 3);
  std::string origin = url.substr(0, authority_end);
  for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // A user name before the host ("http://127.0.0.1:80@elsewhere/") names another site.
  if (origin.find('@') != std::string::npos) return {};
  return origin;
}

}  // namespace

bool IsOwnAddress(const std::string& own_url, const std::string& uri) {
  const std::string own = OriginOf(own_url);
  return !own.empty() && OriginOf(uri) == own;
}

util::Result<std::string> BrowserUri(const std::string& url_or_path) {
  for (unsigned char c : url_or_path)
    if (c < 0x20 || c == 0x7f)
      return util::Fail(util::ErrorKind::kInvalidArgument, "the address holds control characters");
  if (url_or_path.starts_with("/")) return FileUri(url_or_path);
  for (std::string_view scheme : {"http://", "https://", "file://"})
    if (StartsWithNoCase(url_or_path, scheme)) return url_or_path;
  return util::Fail(util::ErrorKind::kInvalidArgument,
                    "only http, https and file addresses or absolute paths can be opened");
}

util::Status LaunchXdgOpen(const std::string& uri) {
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), const_cast<char*>(uri.c_str()), nullptr};
  pid_t pid = 0;
  // posix_spawnp returns the error number instead of setting errno. Success only means that the
  // process was started.
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv.data(), environ);
  if (rc != 0)
    return util::Fail(util::ErrorKind::kUnavailable,
                      std::string("cannot start xdg-open: ") + util::ErrnoText(rc));
  // xdg-open returns when the browser has been handed the address; reap it without holding the caller.
  std::thread([pid] {
    int status = 0;
    waitpid(pid, &status, 0);
  }).detach();
  return {};
}

}  // namespace volara::platform
