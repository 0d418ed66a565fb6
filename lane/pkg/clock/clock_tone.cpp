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
    const auto s = static_cast<int16_t>(std::sin(2 * pi * 880.0 * t) * edge * 16000.0);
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

ClockTone::~ClockTone() {
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (sdl_initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool ClockTone::Load() {
  ToneClip();  // made here, not in the audio callback
  if (device_ != 0) return true;
  if (!sdl_initialised_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    sdl_initialised_ = true;
  }
  SDL_AudioSpec want{};
  want.freq = sound::kSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = sound::kChannels;
  want.samples = sound::kSampleRate / 45;
  want.callback = &ClockTone::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) return false;
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void ClockTone::SetVolume(unsigned volume) { gain_.store(sound::VolumeFactor(volume)); }

void ClockTone::Play() {
  if (device_ == 0) return;
  std::lock_guard lock(mu_);
  SDL_LockAudioDevice(device_);
  voices_.push_back(0);
  SDL_UnlockAudioDevice(device_);
}

void ClockTone::Callback(void* self, Uint8* stream, int len) {
  auto* s = static_cast<ClockTone*>(self);
  // SDL holds the device lock around the callback, which is what guards voices_ here.
  sound::MixVoices(ToneClip(), s->voices_, s->gain_.load(), reinterpret_cast<int16_t*>(stream),
                   static_cast<size_t>(len) / sizeof(int16_t));
}

}  // namespace volara::clock
