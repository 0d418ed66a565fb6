#pragma once

// The match clock's tone: a clear 880 Hz beep of 0.4 s, unlike any hit, through an SDL2 output of its own
// (mixed by the shot sound's mixer), at the shot volume. Without an audio device it is silent.

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace volara::clock {

const std::vector<int16_t>& ToneClip();

class ClockTone {
 public:
  ClockTone() = default;
  ~ClockTone();
  ClockTone(const ClockTone&) = delete;
  ClockTone& operator=(const ClockTone&) = delete;

  // Opens the output; false when none could be opened (Play is then silent).
  bool Load();
  void SetVolume(unsigned volume);
  void Play();

 private:
  static void Callback(void* self, Uint8* stream, int len);

  SDL_AudioDeviceID device_ = 0;
  bool sdl_initialised_ = false;
  std::atomic<double> gain_{1.0};
  std::mutex mu_;              // guards voices_ against Play() from several threads
  std::vector<size_t> voices_;  // also touched by SDL's thread, under the device lock
};

}  // namespace volara::clock
