#pragma once

// The SIUS Rank data link: a TCP server on all local addresses that writes one "_SHOT" record per
// confirmed shot to every connected ranking client. Nothing the clients send is interpreted.
//
// All socket work runs on one I/O thread of the link. Each client has its own send buffer, so a
// client that stops reading never holds up the others; one that lets more than
// kMaxClientBacklogBytes pile up is disconnected (a ranking client that reconnects is sent every
// followed lane's shot list again by the front end).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/bus/bus.h"
#include "common/entity/entity.h"

namespace volara::control::datalink {

class SiusRankLinkApi {
 public:
  // About 25,000 records: far more than a whole range's shot lists at once.
  static constexpr size_t kMaxClientBacklogBytes = 4 * 1024 * 1024;

  explicit SiusRankLinkApi(size_t max_client_backlog_bytes = kMaxClientBacklogBytes);
  ~SiusRankLinkApi();
  SiusRankLinkApi(const SiusRankLinkApi&) = delete;
  SiusRankLinkApi& operator=(const SiusRankLinkApi&) = delete;

  void SetContext(bus::Context* ctx);

  // Starts the link on the port; does nothing while it runs (even for another port).
  void Listen(int64_t port);
  // Stops the link and drops every client; does nothing while stopped.
  void Stop();
  bool IsEnabled();
  // Sends the shot's record to every connected client.
  void PublishConfirmedShot(uint64_t start_num, const entity::Accuracy& accuracy,
                            const entity::ConfirmedShot& shot);
  // Sends an already formatted record (with its line end) to every connected client.
  void PublishRecord(std::string record);

  // The port the link listens on, 0 while stopped (port 0 asks the system for a free one).
  uint16_t ListeningPort();
  size_t ClientCount();

 private:
  struct Impl;
  struct Connection;

  std::unique_ptr<Impl> impl_;
};

}  // namespace volara::control::datalink
