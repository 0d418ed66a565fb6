/*
 * Checks the shot sound at three levels: the clip and the volume curve as plain values, the mixer
 * on a tiny hand-made clip, and a whole ShotSound against a chosen SDL audio driver. The device
 * tests steer SDL through environment variables, which belong to the whole process, so their
 * fixture clears them after each test. Playback is measured by letting SDL write its output to a
 * file and taking the loudest sample in it.
 */
#include "lane/pkg/sound/shot_sound.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "common/testing/sandbox.h"

namespace volara::sound {
namespace {

int Peak(const std::vector<int16_t>& v) {
  int p = 0;
  for (auto s : v) p = std::max(p, std::abs(static_cast<int>(s)));
  return p;
}

TEST(ShotSound, ClipIsShortStereoAndAudible) {
  const auto& clip = ShotClip();
  EXPECT_EQ(clip.size(), static_cast<size_t>(kSampleRate * 22 / 100 * kChannels));
  EXPECT_GT(Peak(clip), 10000);
  EXPECT_LT(std::abs(clip.back()), 200);  // dies away instead of clicking off
}

TEST(ShotSound, VolumeFactor) {
  struct Case {
    unsigned volume;
    double factor;
  };
  // The factor doubles for every 25 steps of volume: 200 lies four doublings above 100, hence 16.
  for (auto c : {Case{100, 1.0}, Case{75, 0.5}, Case{50, 0.25}, Case{200, 16.0}, Case{125, 2.0}}) {
    EXPECT_DOUBLE_EQ(VolumeFactor(c.volume), c.factor) << c.volume;
  }
  EXPECT_DOUBLE_EQ(VolumeFactor(0), VolumeFactor(1));
  EXPECT_NEAR(VolumeFactor(1), 0.064, 0.001);
}

TEST(ShotSound, OverlappingPlaysAreMixedAndSaturate) {
  const std::vector<int16_t> clip{1000, -1000, 30000, -30000, 5, 5};
  // A voice is its read position in the clip. After four samples 0 has become 4, while 2 has
  // reached the end at 6 and is removed.
  std::vector<size_t> voices{0, 2};  // the second started two samples later
  std::vector<int16_t> out(4);
  MixVoices(clip, voices, 1.0, out.data(), out.size());
  EXPECT_EQ(out, (std::vector<int16_t>{31000, -31000, 30005, -29995}));
  EXPECT_EQ(voices, (std::vector<size_t>{4}));  // the first has ended
  // Two clip samples remain, 5 and 5, doubled to 10. The rest of the buffer has to become zero, or
  // the previous mix would sound again.
  MixVoices(clip, voices, 2.0, out.data(), out.size());
  EXPECT_EQ(out, (std::vector<int16_t>{10, 10, 0, 0}));
  EXPECT_TRUE(voices.empty());
  voices = {2, 2};
  MixVoices(clip, voices, 1.0, out.data(), 2);
  EXPECT_EQ(out[0], 32767);
  EXPECT_EQ(out[1], -32768);
}

class ShotSoundDevice : public testing::SandboxedTest {
 protected:
  void TearDown() override {
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    SandboxedTest::TearDown();
  }
};

TEST_F(ShotSoundDevice, WithoutAnOutputEverythingIsSilent) {
  setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
  ShotSound sound;
  EXPECT_FALSE(sound.Load());
  sound.SetVolume(100);
  sound.Play();  // nothing happens, nothing is said
  EXPECT_EQ(sound.ActiveVoices(), 0u);
}

TEST_F(ShotSoundDevice, AComputerWithoutSoundIsRecognisedBeforeAlsaIsAsked) {
  for (const char* name : {"SDL_AUDIODRIVER", "PULSE_SERVER"}) unsetenv(name);
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned.
  const std::string saved_runtime = runtime != nullptr ? runtime : "";
  setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
  const auto snd = root_ / "snd";
  std::filesystem::create_directories(snd);
  std::filesystem::create_directories(root_ / "run");
  std::ofstream(snd / "controlC0").put('x');
  std::ofstream(snd / "pcmC0D0c").put('x');  // capture only
  EXPECT_FALSE(HasSoundOutput(snd));
  EXPECT_FALSE(HasSoundOutput(root_ / "missing"));
  // The playback node, with its final p, is what turns the answer to true; the control and capture
  // nodes above were not enough.
  std::ofstream(snd / "pcmC0D0p").put('x');
  EXPECT_TRUE(HasSoundOutput(snd));
  std::filesystem::remove(snd / "pcmC0D0p");
  std::filesystem::create_directories(root_ / "run" / "pulse");
  std::ofstream(root_ / "run" / "pulse" / "native").put('x');
  EXPECT_TRUE(HasSoundOutput(snd));
  setenv("SDL_AUDIODRIVER", "disk", 1);
  EXPECT_TRUE(HasSoundOutput(root_ / "missing"));
  if (saved_runtime.empty()) {
    unsetenv("XDG_RUNTIME_DIR");
  } else {
    setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  }
}

TEST_F(ShotSoundDevice, PlaysAtTheConfiguredVolume) {
  const auto out = root_ / "audio.raw";
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", out.c_str(), 1);
  ShotSound sound;
  ASSERT_TRUE(sound.Load());
  sound.SetVolume(75);  // half amplitude
  sound.Play();
  EXPECT_GE(sound.ActiveVoices(), 1u);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline turns a stalled driver into a failed assertion instead of a hanging test.
  while (sound.ActiveVoices() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(sound.ActiveVoices(), 0u);
  std::ifstream in(out, std::ios::binary);
  std::vector<int16_t> written;
  for (int16_t s; in.read(reinterpret_cast<char*>(&s), sizeof s);) written.push_back(s);
  // The tolerance of 2 leaves room for rounding when the samples are scaled by 0.5.
  EXPECT_NEAR(Peak(written), Peak(ShotClip()) / 2.0, 2);
}

}  // namespace
}  // namespace volara::sound
