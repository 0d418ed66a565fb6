#pragma once

// Feeds fuzzer input through a connection's tokenizer and decoder, as the reading task does (aiming
// points held back until a read times out or the port ends), with a bus that has no listeners and the
// console log silenced.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "common/util/logger.h"
#include "common/util/mutex.h"
#include "lane/pkg/target/decoder.h"
#include "lane/pkg/target/tokenizer.h"
#include "tools/fuzz/fuzz_check.h"

namespace volara::fuzz {

inline void FeedDialect(const char* hardware, const uint8_t* data, size_t size, int split_every) {
  static bus::Context* ctx = [] {
    util::SetConsoleLogging(false);
    return new bus::Context();  // lives for the whole run
  }();
  util::Mutex mu;
  entity::TargetMode mode = "S";
  target::TargetLinkState state;
  state.hardware = hardware;
  // The first byte chooses the start-up step the input meets, so every branch is reachable, and whether
  // the target falls silent after each piece (the read times out).
  bool silent_between_pieces = false;
  if (size > 0) {
    static const char* kPending[] = {
        "", "ready_get_version", "get_version", "ready_get_revision", "get_revision", "set_target_type"};
    state.pendingRequest = kPending[data[0] % 6];
    silent_between_pieces = (data[0] / 6) % 2 == 1;
  }
  target::Decoder decoder(
      ctx, mu, mode, state, [](std::span<const uint8_t>) {}, nullptr, /*hold_trace=*/true);
  target::Tokenizer tokenizer(*target::TokenizerFor(hardware));
  std::string_view all(reinterpret_cast<const char*>(data), size);
  // Arrive in pieces, as from a serial port.
  for (size_t pos = 0; pos < all.size(); pos += static_cast<size_t>(split_every)) {
    tokenizer.Append(all.substr(pos, static_cast<size_t>(split_every)));
    while (auto token = tokenizer.Next()) {
      FUZZ_CHECK(token->size() <= target::kMaxTokenBytes);
      decoder.HandleToken(*token);
    }
    if (silent_between_pieces) decoder.FlushTrace();
  }
  while (auto token = tokenizer.Next(true)) decoder.HandleToken(*token);
  decoder.FlushTrace();
  FUZZ_CHECK(!decoder.TraceHeldSince());   // no aiming point stays behind when the port ends
  FUZZ_CHECK(mode == "S" || mode == "R");  // only the target's S or R may change the mode
}

}  // namespace volara::fuzz
