#pragma once

// Header-only and free of the rest of the common library (the logger included), so that the broker,
// which links nothing of it, reports its failures with the same type.

// The one way the back end reports a failure: an operation that can fail returns a Result<T> (a value or
// an Error) or a Status (nothing or an Error). Both are [[nodiscard]], so a failure can only be dropped
// on purpose, and then with a log line of its own (LogIfFailed, in log_if_failed.h):
//
//   util::Result<Database> db = Database::Open(path);
//   if (!db) return util::Fail(util::ErrorKind::kIo, "cannot open " + path + ": " + db.error().message());
//
// The message is English and goes to the log; what a user must read becomes a "Notify" with its own
// fixed text at the component that knows the user. Bound methods answer {"error": message} for a failed
// Result, as they did for the error texts before it; a bound method whose page reads "empty text means
// success" adapts a Status with ErrorText().
//
// A parser whose caller needs more than a message keeps its own error type (control/pkg/csv's ParseError
// carries the line where reading stopped, which the import logs as a field of its own): the caller
// reads the fields, and where it hands the failure on it makes an Error of them. An Error has no room
// for a payload on purpose, so that every Result compares and logs the same way.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace volara::util {

// What kind of failure it is, for a caller that treats some apart (a missing file, a refused value).
enum class ErrorKind {
  kInvalidArgument,     // the input is wrong: a bad value, a bad file
  kNotFound,            // what was asked for is not there
  kAlreadyExists,       // what was to be created is there already
  kFailedPrecondition,  // not now: nothing open, already running, cancelled
  kIo,                  // the disk, a port or a database refused
  kUnavailable,         // a peer is not reachable (the broker, a lane); trying again may help
  kInternal,            // a fault of our own
};

constexpr std::string_view ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kInvalidArgument:
      return "invalid argument";
    case ErrorKind::kNotFound:
      return "not found";
    case ErrorKind::kAlreadyExists:
      return "already exists";
    case ErrorKind::kFailedPrecondition:
      return "failed precondition";
    case ErrorKind::kIo:
      return "i/o error";
    case ErrorKind::kUnavailable:
      return "unavailable";
    case ErrorKind::kInternal:
      return "internal error";
  }
  return "error";
}

class Error {
 public:
  Error(ErrorKind kind, std::string message)
      : kind_(kind), message_(message.empty() ? std::string(ErrorKindName(kind)) : std::move(message)) {}

  ErrorKind kind() const { return kind_; }
  // English, for the log; never empty (the kind's name stands in for a missing text).
  const std::string& message() const { return message_; }

  // The same failure seen from further up: "writing shots: disk I/O error".
  Error Within(std::string_view what) const { return Error(kind_, std::string(what) + ": " + message()); }

  bool operator==(const Error&) const = default;
  friend std::ostream& operator<<(std::ostream& out, const Error& error) { return out << error.message_; }

 private:
  ErrorKind kind_;
  std::string message_;
};

template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using Base = std::expected<T, Error>;
  using Base::Base;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};

// For operations that return no value.
using Status = Result<void>;

inline std::unexpected<Error> Fail(ErrorKind kind, std::string message) {
  return std::unexpected(Error(kind, std::move(message)));
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected(std::move(error)); }

// The error's message, or the empty text on success: the form of the bound methods whose page reads an
// empty answer as success.
template <class T>
std::string ErrorText(const Result<T>& r) {
  return r ? std::string() : r.error().message();
}

template <class T>
struct IsResult : std::false_type {};
template <class T>
struct IsResult<Result<T>> : std::true_type {};

}  // namespace volara::util
