/*
 * Builds a short description of the machine from uname, os-release, debian_version and cpuinfo,
 * plus the host name. GetComputerInfo makes the system calls and hands the file texts to the
 * detail parsers, which work on plain strings and so can be tested without the real files. An
 * unreadable file becomes an empty string, so its part of the result stays blank.
 */
#include "common/util/computer_info.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace volara::util {

namespace {

std::string ReadFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Trim(std::string s) {
  auto not_space = [](unsigned char c) { return !std::isspace(c); };
  s.erase(s.begin(), std::find_if(s.begin(), s.end(), not_space));
  // base() of the reverse hit points just past the last non-space character. A text of spaces only
  // is already empty here.
  s.erase(std::find_if(s.rbegin(), s.rend(), not_space).base(), s.end());
  return s;
}

std::string Unquote(std::string v) {
  v = Trim(std::move(v));
  // One matching pair is removed; the size test keeps a lone quote, which is both front and back.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return v;
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

namespace detail {

OsRelease ParseOsRelease(const std::string& text) {
  OsRelease r;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    std::string key = Trim(line.substr(0, eq));
    std::string value = Unquote(line.substr(eq + 1));
    if (key == "ID")
      r.id = value;
    else if (key == "ID_LIKE")
      r.id_like = value;
    else if (key == "VERSION_ID")
      r.version_id = value;
  }
  return r;
}

std::string FirstCpuModel(const std::string& cpuinfo) {
  std::istringstream in(cpuinfo);
  std::string line;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Comparing the whole key passes over the separate "model" line. The value may itself hold
    // colons, as only the first one splits.
    if (Trim(line.substr(0, colon)) == "model name") return Trim(line.substr(colon + 1));
  }
  return {};
}

}  // namespace detail

ComputerInfo GetComputerInfo() {
  ComputerInfo info;
  utsname u{};
  bool have_uname = ::uname(&u) == 0;

  auto rel = detail::ParseOsRelease(ReadFile("/etc/os-release"));
  if (rel.id.empty()) rel = detail::ParseOsRelease(ReadFile("/usr/lib/os-release"));
  std::string platform = rel.id;
  // The family is the distribution this one derives from (ubuntu → debian), else itself.
  std::string family = rel.id_like.empty() ? rel.id : rel.id_like.substr(0, rel.id_like.find(' '));
  std::string version = rel.version_id;
  // Debian's point release ("12.5") lives only in debian_version.
  if (platform == "debian") {
    std::string dv = Trim(ReadFile("/etc/debian_version"));
    // Debian's testing release holds a name such as "trixie/sid" here, so VERSION_ID is kept
    // unless the text starts with a digit.
    if (!dv.empty() && std::isdigit(static_cast<unsigned char>(dv.front()))) version = dv;
  }
  std::string os_family = have_uname ? Lower(u.sysname) : std::string();
  std::string arch = have_uname ? std::string(u.machine) : std::string();
  info.Os = os_family + " (" + platform + " " + family + " " + version + " " + arch + ")";

  // gethostname may leave a cut-off name unterminated; the zeroed last byte, which is not offered
  // to it, ends the string.
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0)
    info.HostName = host;
  else if (have_uname)
    info.HostName = u.nodename;

  info.Cpu = detail::FirstCpuModel(ReadFile("/proc/cpuinfo"));
  return info;
}

}  // namespace volara::util
