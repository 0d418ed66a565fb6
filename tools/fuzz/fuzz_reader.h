#pragma once

// Reads typed values off the fuzzer's bytes, for targets whose input is a structure (a database, a
// request) rather than one text. Past the end every value is empty or zero.

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace volara::fuzz {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }
  uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  int64_t Int64() {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | Byte();
    return static_cast<int64_t>(v);
  }
  // Mostly small numbers, now and then any 64-bit one.
  int64_t Number() {
    uint8_t tag = Byte();
    if (tag < 0xF0) return static_cast<int8_t>(tag) + (tag & 1 ? 0 : 1);
    return Int64();
  }
  std::string Text(size_t max = 64) {
    size_t n = Byte() % (max + 1);
    n = n < size_ - pos_ ? n : (pos_ < size_ ? size_ - pos_ : 0);
    std::string out(reinterpret_cast<const char*>(data_ + pos_), n);
    pos_ += n;
    return out;
  }
  std::string_view Rest() {
    std::string_view out(reinterpret_cast<const char*>(data_ + pos_), pos_ < size_ ? size_ - pos_ : 0);
    pos_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace volara::fuzz
