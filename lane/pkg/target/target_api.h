#pragma once

// The target link: the lane's serial connection to its electronic target. Connect opens the port
// with the model's settings and starts, for that connection, a reading task (bytes → tokens →
// Decoder) and a status timer that judges whether the target is alive, reports "ChangedTargetStatus"
// at every tick and drives the KT RDT ZIE 1 start-up exchange. The link also holds the lane's target
// mode ("S" sighting, "R" match) and tells the text-speaking models when it changes.
//
// Lifetime: the subscribers registered by InitHandler call into this object, so the program closes
// its bus before destroying it; the destructor disconnects (and reports "DISCONNECTED" on the bus).
//
// Threads: front-end calls, bus subscribers, the reading task and the status timer meet here. mu_
// guards the mode, the model and the open connection's TargetLinkState and is held only while they
// are read or changed; port writes are serialised by the port itself.

#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"
#include "common/util/mutex.h"
#include "common/util/result.h"
#include "lane/pkg/target/decoder.h"

namespace volara::platform {
class SerialPort;
}

namespace volara::target {

// Port settings and timing of a model.
struct ModelSettings {
  unsigned baudRate = 0;
  std::chrono::milliseconds statusPeriod{0};
};
// nullopt for a model outside the four we speak.
std::optional<ModelSettings> SettingsFor(const entity::TargetHardware& hardware);

inline constexpr const char* kErrorNoOpen = "no open";

class TargetApi {
 public:
  // `sound` (may be null) is played for every decoded hit; it must outlive the TargetApi.
  explicit TargetApi(sound::ShotSound* sound = nullptr);
  ~TargetApi();  // disconnects
  TargetApi(const TargetApi&) = delete;
  TargetApi& operator=(const TargetApi&) = delete;

  void SetContext(bus::Context* ctx);
  // "RequestedChangeEvent" → mode "S"; "RequestedChangeTargetMode" → the commanded mode.
  void InitHandler();

  // Device paths of the serial ports present (empty on failure, which is logged).
  std::vector<std::string> GetPortList();

  // Opens the link; a connection already open is closed first. A port that does not open (or a model
  // we do not know) gives "DISCONNECTED" and the notification "通信を開始できません".
  void Connect(const std::string& port, const entity::TargetHardware& hardware);
  // Closes the link and reports "DISCONNECTED"; nothing happens when no link is open.
  void Disconnect();

  // Only "S" and "R" are accepted. A BPT-216 or MT-201 is told first; when no port is open for one
  // of them nothing changes.
  void ChangeTargetMode(const entity::TargetMode& mode);
  void ToggleTargetMode();

  // Writes the text to the open port; fails (kErrorNoOpen) without a connection.
  util::Status WriteText(std::string_view text);

  entity::TargetConInfo NewTargetConInfo() const { return {}; }
  entity::Trajectory NewTrajectory() const { return {}; }

  entity::TargetMode Mode();
  entity::TargetHardware Hardware();
  bool Connected();

 private:
  struct Connection;

  void ReadLoop(Connection* conn);
  void StatusLoop(Connection* conn);
  void Tick(Connection* conn);
  void StopConnection(std::unique_ptr<Connection> conn);

  bus::Context* ctx_ = nullptr;  // set once at start-up
  sound::ShotSound* sound_;

  util::Mutex connect_mu_;  // serialises Connect/Disconnect (held while joining a connection's tasks)

  util::Mutex mu_;  // guards mode_, hardware_, conn_ (the pointer) and conn_->state
  entity::TargetMode mode_ GUARDED_BY(mu_) = entity::kModeSighting;
  entity::TargetHardware hardware_ GUARDED_BY(mu_);
  std::unique_ptr<Connection> conn_ GUARDED_BY(mu_);
};

}  // namespace volara::target
