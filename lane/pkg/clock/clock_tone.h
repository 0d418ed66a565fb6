#pragma once

// The match clock's tone: a clear 880 Hz beep of 0.4 s, unlike any hit, through an output of its own
// (mixed by the system's mixer with the shot sound), at the shot volume. Without an audio device it is
// silent; the shot sound has already said so.

#include <cstdint>
#include <vector>

#include "lane/pkg/sound/shot_sound.h"

namespace volara::clock {

const std::vector<int16_t>& ToneClip();

class ClockTone : public sound::ClipPlayer {
 public:
  ClockTone() : ClipPlayer(ToneClip(), /*announces=*/false) {}
};

}  // namespace volara::clock
