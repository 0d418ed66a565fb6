#pragma once

// The shot sound: a short clip of our own (a synthesised impact, 2 channels, 44.1 kHz, 16-bit,
// 0.22 s) played through SDL2 for every decoded hit and by the settings screen's test button.
// Overlapping plays are mixed. Without an audio device everything here is silent and says nothing.

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/util/mutex.h"

namespace volara::sound {

inline constexpr int kSampleRate = 44100;
inline constexpr int kChannels = 2;
// Named in the settings screen's credit line.
inline constexpr const char* kShotClipCredit =
    "Shot sound: synthesised impact, made for Volara (public domain)";

// The built-in clip as interleaved stereo samples.
const std::vector<int16_t>& ShotClip();

// Gain for the lane's ShotVolume setting v: 2^((v-100)/25), with 0 taken as 1.
double VolumeFactor(unsigned volume);

// Adds `clip` from each voice's position into `out` (interleaved, `out.size()` samples) at `gain`,
// saturating at the 16-bit range, advancing the positions and dropping voices that have ended.
void MixVoices(const std::vector<int16_t>& clip, std::vector<size_t>& voices, double gain, int16_t* out,
               size_t samples);

// Whether this computer may have a sound output: a driver the user chose (SDL_AUDIODRIVER), a sound
// server (PulseAudio, PipeWire), or an ALSA playback device in `dev_snd`. Without one, opening the
// output would only make ALSA print a page of errors.
bool HasSoundOutput(const std::filesystem::path& dev_snd = "/dev/snd");

// One clip played through an SDL2 output of its own (buffer of 1/45 s); overlapping plays are mixed.
// The shot sound and the match clock's tone are each one.
class ClipPlayer {
 public:
  // `clip` lives as long as the player. A player that `announces` says in one info line when the
  // computer has no sound output; the others stay as quiet as their sound.
  ClipPlayer(const std::vector<int16_t>& clip, bool announces);
  ~ClipPlayer();
  ClipPlayer(const ClipPlayer&) = delete;
  ClipPlayer& operator=(const ClipPlayer&) = delete;

  // Opens the audio output. False when none could be opened; Play() is then silent.
  bool Load();
  void SetVolume(unsigned volume);
  // Starts one more playback of the whole clip.
  void Play();

  bool IsOpen() const { return device_ != 0; }
  // Playbacks still sounding (tests).
  size_t ActiveVoices();

 private:
  // SDL holds its device lock around the callback, a lock the analysis does not know.
  static void Callback(void* self, Uint8* stream, int len) NO_THREAD_SAFETY_ANALYSIS;

  const std::vector<int16_t>& clip_;
  const bool announces_;
  SDL_AudioDeviceID device_ = 0;
  bool sdl_initialised_ = false;
  std::atomic<double> gain_{1.0};
  util::Mutex mu_;  // guards voices_ against Play() from several threads
  std::vector<size_t> voices_
      GUARDED_BY(mu_);  // sample position of each sounding playback; also touched by SDL's thread
};

class ShotSound : public ClipPlayer {
 public:
  ShotSound() : ClipPlayer(ShotClip(), /*announces=*/true) {}
};

}  // namespace volara::sound
