/*
 * Runs the lane program's life cycle and publishes its services to the front end. Startup must
 * come first: it stores the context, subscribes handlers, and loads the configuration that
 * DomReady then reads. DomReady settles the current event and target mode before it connects to
 * the target and the broker, and Shutdown leaves both. Mode changes reach the score engine through
 * the bus, and sound settings reach the players through a configuration callback. Bind maps the
 * names the front end calls to methods of the same service objects.
 */
#include "lane/app/app.h"

#include "common/util/cipher.h"
#include "common/util/logger.h"
#include "common/util/release.h"
#include "lane/pkg/clock/clock_event.h"
#include "lane/pkg/mqtt/mqtt_event.h"
#include "lane/pkg/score/requested_events.h"
#include "lane/pkg/score/score_event.h"
#include "lane/pkg/target/target_event.h"

namespace volara::lane {

// TargetApi keeps company with sound_ by address. sound_ is declared before target_, so it is
// built earlier and destroyed later; that order in the class must stay.
App::App()
    : AppPart({"lane", kLaneVersion, util::NoticeProgram::kLane}),
      target_(std::make_unique<target::TargetApi>(&sound_)) {}

App::~App() = default;

void App::Startup(bus::Context* ctx, platform::Desktop* desktop) {
  ctx_ = ctx;
  desktop_ = desktop;
  // A range may set its own key (VOLARA_CIPHER_KEY); passwords written under one key read only under it.
  if (!util::SetCipherKeyFromEnvironment()) util::SetCipherKey("harbor-quill-07x");
  // Has to precede the release check at the end of DomReady, which the tests point at a local
  // address this way.
  util::SetReleaseEndpointFromEnvironment();

  target_->SetContext(ctx);
  score_.SetContext(ctx);
  mqtt_.SetContext(ctx);
  clock_.SetContext(ctx);

  target_->InitHandler();
  score_.InitHandler();
  mqtt_.InitHandler();
  // The score engine learns the mode here, which is how the resume point comes to hold "R" during
  // a match. Subscribed before DomReady sets the first mode. The lambda holds this, so no event
  // may be delivered once the App is gone.
  target::HandleChangedTargetMode(
      ctx, [this](const entity::TargetMode& mode) { score_.RememberTargetMode(mode); });
  clock_.InitHandler();

  // Load comes before save; the other way round, the stored settings would be overwritten by those
  // in memory.
  config_.LoadCoonfig();
  config_.SaveConfig();

  // Needs the loaded configuration, and comes before DomReady can take up an event or receive
  // shots, because the engine puts this number on its shots.
  score_.SetTargetNumber(config_.GetBrokerConfig().TargetNumber);

  sound_.Load();
  tone_.Load();
  // One function serves the start and later changes, so the two cannot drift apart. ShotVolume
  // sets both the shot sound and the clock tone, while ClockSound goes to the clock alone.
  const auto set_sound = [this](const config::ApplicationConfig& c) {
    sound_.SetVolume(static_cast<unsigned>(c.ShotVolume));
    tone_.SetVolume(static_cast<unsigned>(c.ShotVolume));
    clock_.SetSoundOn(c.ClockSound);
  };
  // Applied once by hand for the values just loaded; the registration below covers later changes.
  set_sound(config_.GetApplicationConfig());
  config_.OnApplicationConfigChanged(set_sound);
}

void App::DomReady() {
  auto app = config_.GetApplicationConfig();
  // desktop_ is null when the program runs without a window, as in the tests.
  if (app.Fullscreen && desktop_ != nullptr) desktop_->Fullscreen();
  // A lane killed or cut off in the middle of an event takes it back before it reads the target again,
  // so the shots fired meanwhile land in that event and not in free practice.
  if (auto mode = score_.ResumeUnfinishedEvent()) {
    // The mode comes from the resume point, so a lane stopped in "R" goes on in "R".
    target_->ChangeTargetMode(*mode);
  } else {
    score_.ResetNoEvent(app.DefaultTargetType, app.DefaultAcc, app.DefaultTraj, app.DefaultSeriesesLen);
    target_->ChangeTargetMode(entity::kModeSighting);
  }

  auto conn = config_.GetConnectionConfig();
  auto tgt = config_.GetTargetConfig();
  // Connecting comes after the event and mode are settled, since shots the target held back arrive
  // as soon as it is read. An empty port or hardware name skips the connection without an error.
  if (conn.AutoConnectToTarget && !tgt.ComPort.empty() && !tgt.TargetHardware.empty())
    target_->Connect(tgt.ComPort, tgt.TargetHardware);

  if (conn.AutoConnectToBroker) {
    auto b = config_.GetBrokerConfig();  // password decrypted
    // All four values are required: with target number 0 the lane stays "DISCONNECTED" even when
    // automatic connection is on. User, password and certificate paths may be empty and are passed
    // as they are.
    if (!b.Protocol.empty() && !b.Host.empty() && b.Port != 0 && b.TargetNumber != 0)
      mqtt_.Connect(b.TargetNumber, b.Protocol, b.Host, b.Port, b.User, b.Password, b.CAPath,
                    b.ClientCertPath, b.ClientKeyPath);
  }

  CheckLatestVersion(false);
  VLOG_INFO("Launched app.", {"Version", GetVersion()});
}

void App::Shutdown() {
  // The target goes first, so the source of shots is told to stop before the broker connection is.
  target_->Disconnect();
  mqtt_.Disconnect();
}

void App::Suspend() {
  // Only informs the user and the log; neither connection is touched here. ctx_ is set by Startup,
  // which must have run.
  bus::EmitNotify(ctx_, "コンピュータが省電力モードになりました", bus::kNotifyWarn);
  VLOG_WARN("Windows initiated a switch to low power mode.");
}

std::string VersionText() { return platform::VersionText(kLaneVersion); }

std::string App::LoadCertFilePath() { return platform::ChooseCertificateFile(desktop_, ctx_); }

// Plays the same object whose volume the configuration sets, so the test is heard at the applied
// volume.
void App::PlayShotTestSound() { sound_.Play(); }

// The strings are the names callers use, so they keep odd spellings such as "LoadCoonfig";
// changing one breaks its callers, even if the C++ method keeps its name. The bindings hold
// pointers to members of this App and must not be called after it is destroyed.
void App::Bind(platform::Bindings& b) {
  BindAppPart(b);
  b.DeclareEvents(score::kEvents);
  b.DeclareEvents(target::kEvents);
  b.DeclareEvents(clock::kEvents);
  b.DeclareEvents(lane::mqttapi::kEvents);
  b.DeclareEvents(lane::kRequestedEvents);
  b.Bind("main.App.LoadCertFilePath", &App::LoadCertFilePath, this);
  b.Bind("main.App.PlayShotTestSound", &App::PlayShotTestSound, this);

  b.Bind("clock.MatchClockApi.GetMatchClock", &clock::MatchClockApi::GetMatchClock, &clock_);
  b.Bind("clock.MatchClockApi.NewMatchClock", &clock::MatchClockApi::NewMatchClock, &clock_);

  b.Bind("config.ConfigApi.GetConnectionConfig", &config::ConfigApi::GetConnectionConfig, &config_);
  b.Bind("config.ConfigApi.SetConnectionConfig", &config::ConfigApi::SetConnectionConfig, &config_);
  b.Bind("config.ConfigApi.GetApplicationConfig", &config::ConfigApi::GetApplicationConfig, &config_);
  b.Bind("config.ConfigApi.SetApplicationConfig", &config::ConfigApi::SetApplicationConfig, &config_);
  b.Bind("config.ConfigApi.GetTargetConfig", &config::ConfigApi::GetTargetConfig, &config_);
  b.Bind("config.ConfigApi.SetTargetConfig", &config::ConfigApi::SetTargetConfig, &config_);
  b.Bind("config.ConfigApi.GetBrokerConfig", &config::ConfigApi::GetBrokerConfig, &config_);
  b.Bind("config.ConfigApi.SetBrokerConfig", &config::ConfigApi::SetBrokerConfig, &config_);
  b.Bind("config.ConfigApi.LoadCoonfig", &config::ConfigApi::LoadCoonfig, &config_);
  b.Bind("config.ConfigApi.SaveConfig", &config::ConfigApi::SaveConfig, &config_);

  // target_ is set once in the constructor and not replaced, so the raw pointer stays valid as
  // long as the App does.
  auto* t = target_.get();
  b.Bind("target.TargetApi.GetPortList", &target::TargetApi::GetPortList, t);
  b.Bind("target.TargetApi.Connect", &target::TargetApi::Connect, t);
  b.Bind("target.TargetApi.Disconnect", &target::TargetApi::Disconnect, t);
  b.Bind("target.TargetApi.ChangeTargetMode", &target::TargetApi::ChangeTargetMode, t);
  b.Bind("target.TargetApi.ToggleTargetMode", &target::TargetApi::ToggleTargetMode, t);
  b.Bind("target.TargetApi.NewTargetConInfo", &target::TargetApi::NewTargetConInfo, t);
  b.Bind("target.TargetApi.NewTrajectory", &target::TargetApi::NewTrajectory, t);
  b.Bind("target.TargetApi.Mode", &target::TargetApi::Mode, t);
  b.Bind("target.TargetApi.Hardware", &target::TargetApi::Hardware, t);
  b.Bind("target.TargetApi.Connected", &target::TargetApi::Connected, t);

  auto* s = &score_;
  b.Bind("score.ScoreManagerApi.ResetEvent", &score::ScoreManagerApi::ResetEvent, s);
  // DomReady uses the same method for free practice. Called during an event, it also removes the
  // resume point, so the next start does not bring that event back.
  b.Bind("score.ScoreManagerApi.ResetNoEvent", &score::ScoreManagerApi::ResetNoEvent, s);
  b.Bind("score.ScoreManagerApi.ReallocateShotNumber", &score::ScoreManagerApi::ReallocateShotNumber, s);
  b.Bind("score.ScoreManagerApi.GetCurrentMShotNum", &score::ScoreManagerApi::GetCurrentMShotNum, s);
  b.Bind("score.ScoreManagerApi.NewEventScore", &score::ScoreManagerApi::NewEventScore, s);
  b.Bind("score.ScoreManagerApi.NewShotListInfo", &score::ScoreManagerApi::NewShotListInfo, s);
  b.Bind("score.ScoreManagerApi.InsertZero", &score::ScoreManagerApi::InsertZero, s);
  b.Bind("score.ScoreManagerApi.ChangeShotDisabledStatus", &score::ScoreManagerApi::ChangeShotDisabledStatus,
         s);
  b.Bind("score.ScoreManagerApi.ChangeShotExtraStatus", &score::ScoreManagerApi::ChangeShotExtraStatus, s);
  b.Bind("score.ScoreManagerApi.ChangeReadyExtrashot", &score::ScoreManagerApi::ChangeReadyExtrashot, s);
  b.Bind("score.ScoreManagerApi.InsertShotList", &score::ScoreManagerApi::InsertShotList, s);
  b.Bind("score.ScoreManagerApi.RestoreLog", &score::ScoreManagerApi::RestoreLog, s);
  b.Bind("score.ScoreManagerApi.GetShotList", &score::ScoreManagerApi::GetShotList, s);
  // The settings screen hands a new target number to the engine when the broker settings are applied.
  b.Bind("score.ScoreManagerApi.SetTargetNumber", &score::ScoreManagerApi::SetTargetNumber, s);
  b.Bind("score.ScoreManagerApi.GetEvent", &score::ScoreManagerApi::GetEvent, s);
  b.Bind("score.ScoreManagerApi.GetEventScore", &score::ScoreManagerApi::GetEventScore, s);
  b.Bind("score.ScoreManagerApi.ReadyExtra", &score::ScoreManagerApi::ReadyExtra, s);
  // The engine's result has its own type, so it is copied into the EventScore entity for the front
  // end. s is captured by value because the local variable ends with Bind, while the object it
  // points to lives on.
  b.Bind("score.ScoreManagerApi.CalcEventScore", [s](bool emit) {
    auto r = s->CalcEventScore(emit);
    entity::EventScore out;
    out.Series = r.series;
    out.Total = r.total;
    return out;
  });

  b.Bind("mqtt.MqttApi.Connect", &mqttapi::MqttApi::Connect, &mqtt_);
  b.Bind("mqtt.MqttApi.Disconnect", &mqttapi::MqttApi::Disconnect, &mqtt_);
  b.Bind("mqtt.MqttApi.NewChangeEventParameter", &mqttapi::MqttApi::NewChangeEventParameter, &mqtt_);
  b.Bind("mqtt.MqttApi.NewChangeLaneConfigParametero", &mqttapi::MqttApi::NewChangeLaneConfigParametero,
         &mqtt_);
  b.Bind("mqtt.MqttApi.GetBrokerStatus", &mqttapi::MqttApi::GetBrokerStatus, &mqtt_);
  b.Bind("mqtt.MqttApi.LatestTargetInfo", &mqttapi::MqttApi::LatestTargetInfo, &mqtt_);

  // PrintApi gets no context and no handler in Startup; this binding is its only link to the rest
  // of the App.
  b.Bind("print.PrintApi.OutputHtmlScoreReport", &print::PrintApi::OutputHtmlScoreReport, &print_);
}

}  // namespace volara::lane
