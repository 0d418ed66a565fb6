/*
 * Computes the match clock's beep as 16-bit samples on first use and hands out the same buffer
 * from then on.
 */
#include "lane/pkg/clock/clock_tone.h"

#include <algorithm>
#include <cmath>

#include "lane/pkg/sound/shot_sound.h"

namespace volara::clock {

namespace {

std::vector<int16_t> SynthesiseTone() {
  const int frames = sound::kSampleRate * 4 / 10;
  std::vector<int16_t> out(static_cast<size_t>(frames) * sound::kChannels);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / sound::kSampleRate;
    // Soft edges, so the beep starts and ends without a click.
    const double edge = std::min({1.0, t / 0.01, (0.4 - t) / 0.02});
    // The peak of 16000 is about half the 16-bit range, so the cast cannot overflow.
    const auto s = static_cast<int16_t>(std::sin(2 * pi * 880.0 * t) * edge * 16000.0);
    // Both channels carry the same sample; the fixed stride of 2 relies on kChannels being 2.
    out[static_cast<size_t>(i) * 2] = s;
    out[static_cast<size_t>(i) * 2 + 1] = s;
  }
  return out;
}

}  // namespace

const std::vector<int16_t>& ToneClip() {
  static const std::vector<int16_t> clip = SynthesiseTone();
  return clip;
}

}  // namespace volara::clock
