#pragma once

// The lane program's application object: creates the lane's services, hands them the context, wires
// their subscribers and runs the start-up, front-end-ready and shutdown steps.

#include <memory>
#include <string>

#include "common/bus/bus.h"
#include "lane/pkg/clock/clock_tone.h"
#include "lane/pkg/clock/match_clock_api.h"
#include "lane/pkg/config/config_api.h"
#include "lane/pkg/mqtt/mqtt_api.h"
#include "lane/pkg/print/print_api.h"
#include "lane/pkg/score/score_manager.h"
#include "lane/pkg/sound/shot_sound.h"
#include "lane/pkg/target/target_api.h"
#include "platform/app_part.h"
#include "platform/bindings.h"
#include "platform/desktop.h"

namespace volara::lane {

inline constexpr const char* kLaneVersion = "1.6.0";

// The version as shown to users and by --version: the version, "/build." and the build revision.
std::string VersionText();

class App : public platform::AppPart {
 public:
  App();
  ~App();

  // Window exists, front end loading: context, subscribers, configuration, sound.
  void Startup(bus::Context* ctx, platform::Desktop* desktop);
  // Front end ready: free practice from the defaults, mode "S", automatic connections, release check.
  void DomReady();
  // Window closed: leave the target and the broker.
  void Shutdown();
  void Suspend();

  // Bound methods of main.App beside the AppPart's.
  std::string LoadCertFilePath();
  void PlayShotTestSound();

  void Bind(platform::Bindings& b);

  config::ConfigApi& Config() { return config_; }
  target::TargetApi& Target() { return *target_; }
  score::ScoreManagerApi& Score() { return score_; }
  mqttapi::MqttApi& Mqtt() { return mqtt_; }

 private:
  sound::ShotSound sound_;
  clock::ClockTone tone_;
  clock::MatchClockApi clock_{[this] { tone_.Play(); }};
  config::ConfigApi config_;
  std::unique_ptr<target::TargetApi> target_;
  score::ScoreManagerApi score_;
  mqttapi::MqttApi mqtt_;
  print::PrintApi print_;
};

}  // namespace volara::lane
