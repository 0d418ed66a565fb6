#include "common/util/paths.h"

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <random>

#include "common/util/mutex.h"

namespace volara::util {

namespace {

fs::path DataRoot() {
  if (const char* pd = std::getenv("PROGRAMDATA"); pd != nullptr && *pd != '\0') return fs::path(pd);
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg != '\0') return fs::path(xdg);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0')
    return fs::path(home) / ".local" / "share";
  return fs::path();  // relative to the working folder, as without PROGRAMDATA
}

constexpr char kCrockford[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// Monotonic ULID state: within one millisecond the 80-bit random part is incremented, so names made in
// the same millisecond share their time part and still sort in creation order.
struct UlidState {
  util::Mutex mu;
  std::mt19937_64 rng GUARDED_BY(mu){
      static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count())};
  uint64_t last_ms GUARDED_BY(mu) = 0;
  uint16_t hi GUARDED_BY(mu) = 0;  // top 16 bits of the 80-bit entropy
  uint64_t lo GUARDED_BY(mu) = 0;  // low 64 bits
};

}  // namespace

fs::path GetSystemDataDirFullPath(const std::string& app_name,
                                  std::initializer_list<std::string_view> parts) {
  fs::path p = DataRoot() / "Volara" / app_name;
  for (auto part : parts) p /= fs::path(std::string(part));
  return p;
}

void InitSystemDir(const std::string& app_name, std::initializer_list<std::string_view> parts) {
  std::error_code ec;
  fs::create_directories(GetSystemDataDirFullPath(app_name, parts), ec);
}

fs::path GetExeDirFullPath(std::initializer_list<std::string_view> parts) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  fs::path p = ec ? fs::current_path(ec) : exe.parent_path();
  for (auto part : parts) p /= fs::path(std::string(part));
  return p;
}

fs::path SystemTempDir() {
  std::error_code ec;
  fs::path p = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : p;
}

std::string NewUlid() {
  static UlidState state;
  uint64_t ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
  uint16_t hi;
  uint64_t lo;
  {
    util::MutexLock lock(state.mu);
    if (ms <= state.last_ms) {
      ms = state.last_ms;  // a clock that steps back keeps the order
      if (++state.lo == 0) ++state.hi;
    } else {
      state.last_ms = ms;
      state.lo = state.rng();
      state.hi = static_cast<uint16_t>(state.rng());
    }
    hi = state.hi;
    lo = state.lo;
  }
  std::array<char, 26> out{};
  // 48-bit time in 10 characters, 80-bit entropy in 16 characters.
  for (int i = 9; i >= 0; --i) {
    out[static_cast<size_t>(i)] = kCrockford[ms & 31];
    ms >>= 5;
  }
  for (int i = 25; i >= 10; --i) {
    out[static_cast<size_t>(i)] = kCrockford[lo & 31];
    lo = (lo >> 5) | (static_cast<uint64_t>(hi & 31) << 59);
    hi = static_cast<uint16_t>(hi >> 5);
  }
  return std::string(out.data(), out.size());
}

fs::path GenerateTempFilePath(std::string_view folder, std::string_view extension) {
  fs::path dir = SystemTempDir() / std::string(folder);
  std::error_code ec;
  fs::create_directories(dir, ec);
  std::string name = NewUlid();
  if (!extension.empty()) {
    name += '.';
    name += extension;
  }
  return dir / name;
}

}  // namespace volara::util
