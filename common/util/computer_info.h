#pragma once

#include <string>

namespace volara::util {

// This computer as the user interfaces describe it.
struct ComputerInfo {
  static constexpr bool kIsRecord = true;
  std::string Os;  // "linux (debian debian 12.5 x86_64)"
  std::string HostName;
  std::string Cpu;  // model name of the first processor, empty when none is reported

  template <class Self, class V>
  static void Fields(Self& s, V&& v) {
    v("Os", "os", s.Os);
    v("HostName", "hostName", s.HostName);
    v("Cpu", "cpu", s.Cpu);
  }
};

// Queries that fail leave their part empty; never fails as a whole.
ComputerInfo GetComputerInfo();

namespace detail {
// Exposed for tests: the pieces read from os-release and cpuinfo texts.
struct OsRelease {
  std::string id, id_like, version_id;
};
OsRelease ParseOsRelease(const std::string& text);
std::string FirstCpuModel(const std::string& cpuinfo);
}  // namespace detail

}  // namespace volara::util
