/*
 * Keeps one MQTT client and moves its lane subscriptions to the wanted list by touching only the
 * differences. Connect and Disconnect raise a generation number, and the client callbacks carry
 * the number they were made with, so a late report from a replaced client is dropped. Update and a
 * completed connection both end in Apply, which takes update_mu_ before mu_.
 */
#include "common/mqtt/follower.h"

#include <algorithm>

#include "common/util/logger.h"
#include "common/util/mutex.h"

namespace volara::mqtt {
namespace {

bool Contains(const std::vector<uint64_t>& list, uint64_t t_num) {
  return std::find(list.begin(), list.end(), t_num) != list.end();
}

}  // namespace

Follower::Follower(Hooks hooks) : hooks_(std::move(hooks)), client_(NewClient(ClientConfig{})) {}

Follower::~Follower() { mqtt::Disconnect(Current()); }

Client Follower::Current() {
  util::MutexLock lock(mu_);
  return client_;
}

std::vector<uint64_t> Follower::Subscribed() {
  util::MutexLock lock(mu_);
  return targets_;
}

std::string Follower::Status() {
  util::MutexLock lock(mu_);
  return status_;
}

bool Follower::IsCurrent(uint64_t generation) {
  util::MutexLock lock(mu_);
  return generation == generation_;
}

void Follower::Connect(ClientConfig config, std::vector<uint64_t> targets) {
  // Disconnect raises the generation and the increment below raises it again: with the old client
  // at 4, the new callbacks carry 6.
  Disconnect();

  uint64_t generation;
  {
    util::MutexLock lock(mu_);
    generation = ++generation_;
    wanted_ = std::move(targets);
  }
  config.OnAttempt = [this, generation] {
    {
      util::MutexLock lock(mu_);
      if (generation != generation_) return;
      targets_.clear();  // a clean session starts without subscriptions
      status_ = kMqttConnecting;
    }
    hooks_.status(kMqttConnecting);
  };
  config.OnConnect = [this, generation, protocol = config.Protocol, host = config.Host, port = config.Port,
                      user = config.User] {
    Client client;
    {
      util::MutexLock lock(mu_);
      if (generation != generation_) return;
      client = client_;
    }
    // Lanes are subscribed before the connected status is stored and reported. The generation is
    // checked again afterwards because a Connect or Disconnect can get in while mu_ is free.
    Apply(client, generation);
    {
      util::MutexLock lock(mu_);
      if (generation != generation_) return;
      status_ = kMqttConnected;
    }
    VLOG_INFO("Connected to mqtt broker.", {"Protocol", protocol}, {"Host", host}, {"Port", port},
              {"User", user});
    hooks_.status(kMqttConnected);
  };
  config.OnLost = [this, generation](const std::string& error) {
    if (!IsCurrent(generation)) return;
    VLOG_ERROR_E("MQTT broker connection error.", error);
    hooks_.lost(error);
  };

  Client client = NewClient(std::move(config));
  {
    util::MutexLock lock(mu_);
    // A Connect from another request may have overtaken this one; the later one wins.
    if (generation != generation_) {
      mqtt::Disconnect(client);
      return;
    }
    // Stored before mqtt::Connect, because OnConnect takes the client it subscribes with from
    // client_.
    client_ = client;
  }
  mqtt::Connect(client);
}

void Follower::Disconnect() {
  Client client;
  {
    util::MutexLock lock(mu_);
    targets_.clear();
    ++generation_;  // whatever the old client still reports changes nothing now
    client = client_;
    status_ = kMqttDisconnected;
  }
  mqtt::Disconnect(client);
  VLOG_INFO("Disconnected from mqtt broker.");
  hooks_.status(kMqttDisconnected);
}

void Follower::Update(const std::vector<uint64_t>& targets) {
  uint64_t generation;
  Client client;
  {
    util::MutexLock lock(mu_);
    generation = generation_;
    client = client_;
    wanted_ = targets;
  }
  Apply(client, generation);
}

void Follower::Apply(const Client& client, uint64_t generation) {
  util::MutexLock update(update_mu_);
  // Nothing is lost by returning here: wanted_ keeps the list, and OnConnect calls Apply again.
  if (!IsConnected(client)) return;
  // The list is read only now, under update_mu_, so the last of two racing updates is the one applied.
  std::vector<uint64_t> current;
  std::vector<uint64_t> targets;
  {
    util::MutexLock lock(mu_);
    if (generation != generation_) return;
    current = targets_;
    targets = wanted_;
  }
  // From {1, 2, 3} to {2, 3, 4}, lane 1 is given up, lane 4 is added, and 2 and 3 are left alone.
  // The hooks run with mu_ released, so they can call Current or Status.
  for (uint64_t t : current)
    if (!Contains(targets, t)) hooks_.unsubscribe(client, t);
  for (uint64_t t : targets)
    if (!Contains(current, t)) hooks_.subscribe(client, t);
  util::MutexLock lock(mu_);
  // If the generation moved on during the hooks, targets_ was already cleared, and writing the
  // list back would claim lanes of a replaced client.
  if (generation == generation_) targets_ = targets;
}

}  // namespace volara::mqtt
