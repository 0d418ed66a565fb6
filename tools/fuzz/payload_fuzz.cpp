/*
 * Decodes a broker payload as one of the listed record types and stops the run when the record
 * does not survive being written and read again. A table of RoundTrip instantiations, all with one
 * signature, lets a byte of the input choose the type at run time. Nothing here is kept between
 * inputs, so a failing input can be replayed by itself.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "common/entity/entity.h"
#include "common/mqtt/ope/parameters.h"
#include "common/mqtt/req/parameters.h"
#include "tools/fuzz/fuzz_check.h"
#include "tools/fuzz/fuzz_round_trip.h"

namespace {

using namespace volara;
using fuzz::RoundTrip;

using Check = void (*)(std::string_view);
// The position is the selector: with 25 entries a first byte of 30 picks index 5, NewTargetSignal.
// Adding, removing or moving an entry changes which record a saved input reaches.
constexpr Check kPayloads[] = {
    // monitor topics
    &RoundTrip<entity::TargetInfo>,
    &RoundTrip<entity::ConfirmedShot>,
    &RoundTrip<entity::EventScore>,
    &RoundTrip<entity::LogRestoredInfo>,
    &RoundTrip<entity::Trajectory>,
    &RoundTrip<entity::NewTargetSignal>,
    // commands
    &RoundTrip<mqtt::ope::ChangeDisabledStatusParameter>,
    &RoundTrip<mqtt::ope::ChangeEventParameter>,
    &RoundTrip<mqtt::ope::ChangeExtrashotStatusParameter>,
    &RoundTrip<mqtt::ope::ChangeLaneConfigParameter>,
    &RoundTrip<mqtt::ope::ChangeTargetModeParameter>,
    &RoundTrip<mqtt::ope::InsertShotListParameter>,
    &RoundTrip<mqtt::ope::InsertZeroParameter>,
    &RoundTrip<mqtt::ope::ReadyExtrashotParameter>,
    &RoundTrip<mqtt::ope::RestoreLogParameter>,
    // questions and answers
    &RoundTrip<mqtt::req::ReqestEventParameter>,
    &RoundTrip<mqtt::req::ResponseEventParameter>,
    &RoundTrip<mqtt::req::ReqestEventScoreParameter>,
    &RoundTrip<mqtt::req::ResponseEventScoreParameter>,
    &RoundTrip<mqtt::req::ReqestShotListParameter>,
    &RoundTrip<mqtt::req::ResponseShotListParameter>,
    &RoundTrip<mqtt::req::ReqestShotLogListParameter>,
    &RoundTrip<mqtt::req::ResponseShotLogListParameter>,
    &RoundTrip<mqtt::req::ReqestShotLogParameter>,
    &RoundTrip<mqtt::req::ResponseShotLogParameter>,
};

}  // namespace

// The first byte picks the topic's record, the rest is the payload.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Without a first byte there is no selector, and size - 1 would wrap around.
  if (size == 0) return 0;
  constexpr size_t kCount = sizeof kPayloads / sizeof kPayloads[0];
  kPayloads[data[0] % kCount](std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
  return 0;
}
