/*
 * Builds the impact clip in memory and plays it through SDL, which pulls sound by calling back on
 * its own thread. Play only adds a start position to voices_; the callback hands those positions
 * to MixVoices, which sums the clip from each one and drops the finished ones. Load must have
 * opened the device first, otherwise Play does nothing. The voice list is shared with SDL's thread
 * under the device lock, and the gain is atomic.
 */
#include "lane/pkg/sound/shot_sound.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "common/util/logger.h"

namespace volara::sound {

namespace {

// Enough for a rapid string of hits; the oldest playback gives way beyond it.
constexpr size_t kMaxVoices = 16;

std::vector<int16_t> SynthesiseClip() {
  // A dull impact: a noise burst with a fast attack and exponential decay, a low thump under it, and
  // a touch of low-pass so it sounds like a pellet on paper rather than a click.
  const int frames = kSampleRate * 22 / 100;
  // 44100 * 22 / 100 gives 9702 frames, so 19404 interleaved samples.
  std::vector<int16_t> out(static_cast<size_t>(frames) * kChannels);
  std::mt19937 rng(20240501);  // fixed seed: the same clip on every computer
  std::uniform_real_distribution<double> noise(-1.0, 1.0);
  double lp = 0.0;
  const double pi = std::acos(-1.0);
  for (int i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kSampleRate;
    const double attack = std::min(1.0, t / 0.0015);
    // One-pole low-pass: each step moves 35% of the way towards the new noise value, which softens
    // the fast changes.
    lp += 0.35 * (noise(rng) - lp);
    const double crack = lp * std::exp(-t / 0.018);
    // The thump decays more slowly than the crack. At 0.22 s it is down to e^-4.9, under 1%, so
    // the clip ends without an audible cut.
    const double thump = std::sin(2 * pi * 95.0 * t) * std::exp(-t / 0.045);
    const double v = attack * (0.75 * crack + 0.45 * thump);
    const auto s = static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 26000.0);
    // Both channels get the same sample; the index arithmetic relies on kChannels being 2.
    out[static_cast<size_t>(i) * 2] = s;
    out[static_cast<size_t>(i) * 2 + 1] = s;
  }
  return out;
}

}  // namespace

// Built on the first call and kept until the program ends, so a ClipPlayer may hold a reference to
// it.
const std::vector<int16_t>& ShotClip() {
  static const std::vector<int16_t> clip = SynthesiseClip();
  return clip;
}

// 100 gives 1, 75 gives 0.5 and 125 gives 2. A setting of 0 is very quiet, about 0.064, but not
// mute.
double VolumeFactor(unsigned volume) {
  if (volume == 0) volume = 1;
  return std::exp2((static_cast<double>(volume) - 100.0) / 25.0);
}

// With a clip of 19404 samples and a buffer of 1960, a voice at 19000 adds its last 404 samples,
// moves to 20960 and is dropped. The sum is kept as a double and clamped once, so loud overlaps
// saturate instead of wrapping round.
void MixVoices(const std::vector<int16_t>& clip, std::vector<size_t>& voices, double gain, int16_t* out,
               size_t samples) {
  std::fill(out, out + samples, int16_t{0});
  if (voices.empty()) return;
  for (size_t i = 0; i < samples; ++i) {
    double sum = 0;
    for (size_t v : voices)
      if (v + i < clip.size()) sum += clip[v + i];
    out[i] = static_cast<int16_t>(std::clamp(sum * gain, -32768.0, 32767.0));
  }
  for (auto& v : voices) v += samples;
  std::erase_if(voices, [&](size_t v) { return v >= clip.size(); });
}

ClipPlayer::ClipPlayer(const std::vector<int16_t>& clip, bool announces)
    : clip_(clip), announces_(announces) {}

ClipPlayer::~ClipPlayer() {
  // Closing the device ends the callbacks, which use this object's members, so it comes before
  // anything else is torn down.
  if (device_ != 0) SDL_CloseAudioDevice(device_);
  if (sdl_initialised_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
}

bool HasSoundOutput(const std::filesystem::path& dev_snd) {
  auto set = [](const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
  };
  if (set("SDL_AUDIODRIVER") || set("PULSE_SERVER")) return true;
  std::error_code ec;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime != '\0') {
    const std::filesystem::path dir(runtime);
    if (std::filesystem::exists(dir / "pulse" / "native", ec) ||
        std::filesystem::exists(dir / "pipewire-0", ec))
      return true;
  }
  for (std::filesystem::directory_iterator it(dev_snd, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // ALSA names such as "pcmC0D0p" end in "p" for playback and "c" for capture.
    if (name.starts_with("pcm") && name.ends_with("p")) return true;  // a playback device
  }
  return false;
}

// May be called again: an open player returns at once, and after a failed open the next call skips
// the SDL initialisation already done.
bool ClipPlayer::Load() {
  if (device_ != 0) return true;
  if (!sdl_initialised_ && !HasSoundOutput()) {
    if (announces_) VLOG_INFO("No sound output on this computer; shots are silent.");
    return false;
  }
  if (!sdl_initialised_) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
      if (announces_) {
        VLOG_INFO("Sound output cannot be opened; shots are silent.",
                  {"Detail", std::string(SDL_GetError())});
      }
      return false;
    }
    sdl_initialised_ = true;
  }
  SDL_AudioSpec want{};
  want.freq = kSampleRate;
  want.format = AUDIO_S16SYS;
  want.channels = kChannels;
  want.samples = kSampleRate / 45;
  want.callback = &ClipPlayer::Callback;
  want.userdata = this;
  SDL_AudioSpec have{};
  // The final 0 allows no deviation from the wanted format; SDL converts if the hardware differs,
  // so the callback can count on 16-bit stereo.
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device_ == 0) {
    if (announces_) {
      VLOG_INFO("Sound output cannot be opened; shots are silent.", {"Detail", std::string(SDL_GetError())});
    }
    return false;
  }
  // SDL opens devices paused; from here on the callback runs and delivers silence until Play adds
  // a voice.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

void ClipPlayer::SetVolume(unsigned volume) { gain_.store(VolumeFactor(volume)); }

void ClipPlayer::Play() {
  if (device_ == 0) return;
  util::MutexLock lock(mu_);
  // Taken after mu_, in the same order as in ActiveVoices, and needed because the callback does
  // not take mu_.
  SDL_LockAudioDevice(device_);
  // Voices are appended in order of their start, so the first is the oldest.
  if (voices_.size() >= kMaxVoices) voices_.erase(voices_.begin());
  voices_.push_back(0);
  SDL_UnlockAudioDevice(device_);
}

size_t ClipPlayer::ActiveVoices() {
  if (device_ == 0) return 0;
  util::MutexLock lock(mu_);
  SDL_LockAudioDevice(device_);
  size_t n = voices_.size();
  SDL_UnlockAudioDevice(device_);
  return n;
}

// `len` counts bytes: 980 stereo frames are 3920 bytes, or 1960 samples. The gain is read once per
// buffer, so a new volume also reaches playbacks already sounding.
void ClipPlayer::Callback(void* self, Uint8* stream, int len) {
  auto* s = static_cast<ClipPlayer*>(self);
  // SDL holds the device lock around the callback, which is what guards voices_ here.
  MixVoices(s->clip_, s->voices_, s->gain_.load(), reinterpret_cast<int16_t*>(stream),
            static_cast<size_t>(len) / sizeof(int16_t));
}

}  // namespace volara::sound
