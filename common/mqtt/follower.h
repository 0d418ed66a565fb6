#pragma once

// A connection that follows a list of lanes, as control and view keep one: the current client (a
// later Connect wins over an earlier one, and callbacks of a replaced client change nothing), the
// lanes whose monitor topics are subscribed, and the diffing that moves those subscriptions to a new
// list. What to subscribe per lane and whom to tell about the connection is the owner's.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/mqtt/client.h"
#include "common/util/mutex.h"

namespace volara::mqtt {

class Follower {
 public:
  struct Hooks {
    std::function<void(const Client&, uint64_t t_num)> subscribe;    // every topic of one lane
    std::function<void(const Client&, uint64_t t_num)> unsubscribe;  // the same topics, given up
    std::function<void(const std::string& status)> status;           // kMqttConnecting/Connected/Disconnected
    std::function<void(const std::string& reason)> lost;  // after the connection was logged as lost
  };

  // Holds an unconnected client until the first Connect.
  explicit Follower(Hooks hooks);
  // Releases the client's callbacks, which point back here.
  ~Follower();
  Follower(const Follower&) = delete;
  Follower& operator=(const Follower&) = delete;

  // Replaces the client and starts connecting with `config` (its callbacks are set here); returns at
  // once. The connection follows the lanes of `targets` until Update gives a newer list.
  void Connect(ClientConfig config, std::vector<uint64_t> targets);
  void Disconnect();
  // Follows exactly `targets` from now on. Subscribes at once when connected; either way the list is
  // the one the next reconnection of this connection follows, so lanes added during a match are not
  // dropped by a broker restart.
  void Update(const std::vector<uint64_t>& targets);

  Client Current();
  std::vector<uint64_t> Subscribed();
  // The status last reported through Hooks::status (kMqttDisconnected before any), for a page that
  // attaches after the report was sent.
  std::string Status();

 private:
  // Moves the subscriptions to wanted_ with the given client, if that client is still the current one.
  void Apply(const Client& client, uint64_t generation);
  bool IsCurrent(uint64_t generation);

  const Hooks hooks_;
  // Serialises whole subscription updates (the owner's and a new connection's), so the broker's
  // subscriptions and targets_ never drift apart. Held while subscribing, never while reporting.
  util::Mutex update_mu_;
  util::Mutex mu_;
  Client client_ GUARDED_BY(mu_);
  uint64_t generation_ GUARDED_BY(mu_) = 0;        // counts Connect and Disconnect calls
  std::vector<uint64_t> targets_ GUARDED_BY(mu_);  // subscribed now
  std::vector<uint64_t> wanted_
      GUARDED_BY(mu_);  // to be followed by every (re)connection of the current client
  std::string status_ GUARDED_BY(mu_) = kMqttDisconnected;
};

}  // namespace volara::mqtt
