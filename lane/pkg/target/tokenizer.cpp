#include "lane/pkg/target/tokenizer.h"

namespace volara::target {

namespace {

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }
bool IsSpecial(char c) { return c == kStx || c == kAck || c == kNak; }

size_t NextSpecial(std::string_view data, size_t from) {
  for (size_t i = from; i < data.size(); ++i)
    if (IsSpecial(data[i])) return i;
  return std::string_view::npos;
}

}  // namespace

Split SplitLine(std::string_view data, bool at_eof) {
  if (data.empty()) return {};
  if (IsLineEnd(data[0])) return {1, false, 0};
  size_t i = 0;
  while (i < data.size() && !IsLineEnd(data[i])) ++i;
  if (i == data.size()) {
    if (at_eof) return {i, true, i};
    return {};
  }
  size_t end = i + 1;
  // CR LF and LF CR are one line end, but only when both bytes are already here; a lone CR ends the
  // line now and a late LF is skipped as an empty line.
  if (end < data.size() && IsLineEnd(data[end]) && data[end] != data[i]) ++end;
  return {end, true, i};
}

Split SplitRdtFrame(std::string_view data, bool /*at_eof*/) {
  if (data.empty()) return {};
  const char first = data[0];
  if (first == kAck || first == kNak) return {1, true, 1};
  if (first == kStx) {
    size_t b = NextSpecial(data, 1);
    if (b == std::string_view::npos) {
      if (data.size() >= kFrameBytes) return {kFrameBytes, true, kFrameBytes};
      return {};
    }
    if (b < kFrameBytes) return {b, false, 0};  // a frame cut short: drop it
    return {b, true, b};
  }
  if (data.size() >= 2 && first == 0x00 && data[1] == kStx) {
    size_t b = NextSpecial(data, 2);
    if (b == std::string_view::npos) {
      if (data.size() >= 4) return {4, true, 4};
      return {};
    }
    if (b < 4) return {b, false, 0};
    return {b, true, b};
  }
  size_t b = NextSpecial(data, 0);
  if (b == std::string_view::npos) return {};
  return {b, false, 0};
}

std::optional<TokenizerKind> TokenizerFor(const entity::TargetHardware& hardware) {
  if (hardware == entity::kHardwareBP216 || hardware == entity::kHardwareMT201) return TokenizerKind::kLines;
  if (hardware == entity::kHardwareRdtZie1Rifle || hardware == entity::kHardwareRdtZie1Pistol)
    return TokenizerKind::kRdtFrames;
  return std::nullopt;
}

void Tokenizer::SkipOverlong(std::string_view pending) {
  size_t resync = std::string_view::npos;
  if (kind_ == TokenizerKind::kLines) {
    for (size_t i = 0; i < pending.size() && resync == std::string_view::npos; ++i)
      if (IsLineEnd(pending[i])) resync = i;
  } else {
    resync = NextSpecial(pending, 0);
  }
  if (resync == std::string_view::npos) {
    start_ += pending.size();
    return;
  }
  // The line end or control byte itself is left for the split functions to read.
  start_ += resync;
  skipping_ = false;
}

std::optional<std::string_view> Tokenizer::Next(bool at_eof) {
  for (;;) {
    std::string_view pending(buffer_.data() + start_, buffer_.size() - start_);
    if (skipping_) {
      SkipOverlong(pending);
      if (skipping_) {
        buffer_.clear();
        start_ = 0;
        return std::nullopt;
      }
      continue;
    }
    Split s = kind_ == TokenizerKind::kLines ? SplitLine(pending, at_eof) : SplitRdtFrame(pending, at_eof);
    if (s.consume == 0 && !s.token) {
      if (pending.size() > kMaxTokenBytes) {
        ++dropped_;
        skipping_ = true;
        continue;
      }
      // Compact only when waiting, so returned views stay valid until the next call.
      if (start_ > 0) {
        buffer_.erase(0, start_);
        start_ = 0;
      }
      return std::nullopt;
    }
    start_ += s.consume;
    if (s.token) {
      if (s.token_len > kMaxTokenBytes) {
        ++dropped_;
        continue;
      }
      return pending.substr(0, s.token_len);
    }
  }
}

}  // namespace volara::target
