#pragma once

// The messaging helpers by their plain names, for the tests of the messaging layer itself: they all sit
// inside volara::mqtt (the client, and the ope, req and monitor families), so one set of names serves them.

#include "common/mqtt/test_util.h"

namespace volara::mqtt {

using namespace std::chrono_literals;
using testing::ConnectedClient;
using testing::LocalConfig;
using testing::LogCapture;
using testing::RawPeer;
using testing::SyncSubscriptions;
using testing::WaitUntil;

}  // namespace volara::mqtt
