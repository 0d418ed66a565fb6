#pragma once

// The system's text for an error number, as the caller's own string. strerror may hand back a buffer that
// another thread's call rewrites; every program here runs threads, so the text is copied out of strerror_r.

#include <cstring>
#include <string>

namespace volara::util {

namespace errno_text_detail {
// glibc's strerror_r returns the text (perhaps not in the buffer); the POSIX form returns 0 and fills it.
inline std::string From(const char* text, const char* /*buffer*/) { return text; }
inline std::string From(int rc, const char* buffer) { return rc == 0 ? buffer : "unknown error"; }
}  // namespace errno_text_detail

inline std::string ErrnoText(int error) {
  char buffer[256] = "";
  return errno_text_detail::From(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace volara::util
