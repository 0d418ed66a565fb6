#pragma once

// Cutting the serial byte stream into tokens: text lines (BPT-216, MT-201) or the control bytes and
// frames of the KT RDT ZIE 1. A split function looks at the bytes not yet consumed and says how many
// to consume and whether they make a token; the Tokenizer keeps the buffer.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/entity/enums.h"

namespace volara::target {

inline constexpr size_t kMaxTokenBytes = 65536;

inline constexpr char kStx = 0x02;
inline constexpr char kAck = 0x06;
inline constexpr char kNak = 0x15;
inline constexpr size_t kFrameBytes = 59;

struct Split {
  size_t consume = 0;  // bytes to drop from the front of the buffer
  bool token = false;  // the first `token_len` of them form a token
  size_t token_len = 0;
};
// A result with consume 0 and no token means: wait for more bytes.

// Lines ended by CR, LF, CR LF or LF CR; empty lines are skipped. At the end of input the rest is a
// last token.
Split SplitLine(std::string_view data, bool at_eof);

// KT RDT ZIE 1: single ACK / NAK bytes, STX frames of 59 bytes, 00 02 hi lo replies; noise and partial
// frames are dropped at the next special byte.
Split SplitRdtFrame(std::string_view data, bool at_eof);

enum class TokenizerKind { kLines, kRdtFrames };

// Which tokenizer a model speaks; nullopt for a model we do not know.
std::optional<TokenizerKind> TokenizerFor(const entity::TargetHardware& hardware);

class Tokenizer {
 public:
  explicit Tokenizer(TokenizerKind kind) : kind_(kind) {}

  void Append(std::string_view bytes) { buffer_.append(bytes); }

  // The next complete token, or nullopt when more bytes are needed. With `at_eof` a pending partial
  // line is returned as the last token.
  std::optional<std::string_view> Next(bool at_eof = false);

  // How many messages longer than kMaxTokenBytes were dropped so far. Line noise or a babbling device
  // must not cost the lane its target: such a message is thrown away and reading picks up again at the
  // next line end (lines) or the next control byte (KT RDT ZIE 1 frames).
  size_t Dropped() const { return dropped_; }

 private:
  // Drops bytes of an over-long message up to the next point where a new message can start.
  void SkipOverlong(std::string_view pending);

  TokenizerKind kind_;
  std::string buffer_;
  size_t start_ = 0;  // first unconsumed byte of buffer_
  bool skipping_ = false;
  size_t dropped_ = 0;
};

}  // namespace volara::target
