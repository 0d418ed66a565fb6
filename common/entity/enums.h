#pragma once

#include <string>

namespace volara::entity {

// Enumerations travel as text and are compared exactly; any other text is carried through unchanged
// and ignored by the operations that act on these values.
using TargetMode = std::string;
inline constexpr const char* kModeSighting = "S";
inline constexpr const char* kModeMatch = "R";

using TargetType = std::string;
inline constexpr const char* kTargetPistol = "BP";
inline constexpr const char* kTargetRifle = "Rifle_10m";
inline constexpr const char* kTargetBeamRifle = "BR";

using Accuracy = std::string;
inline constexpr const char* kAccRing = "RING";
inline constexpr const char* kAccDecimal = "DECIMAL";

using CompStatus = std::string;
inline constexpr const char* kStatusNotYetStarted = "NotYetStarted";
inline constexpr const char* kStatusInCompetition = "InCompetition";
inline constexpr const char* kStatusFinished = "Finished";

using TargetConStatus = std::string;
inline constexpr const char* kConDisconnected = "DISCONNECTED";
inline constexpr const char* kConConnecting = "CONNECTING";
inline constexpr const char* kConConnected = "CONNECTED";

using TrajectoryStatus = std::string;  // "R", "T", "B", any other character, or empty

using TargetHardware = std::string;
inline constexpr const char* kHardwareBP216 = "BP216";
inline constexpr const char* kHardwareMT201 = "MT201";
inline constexpr const char* kHardwareRdtZie1Rifle = "RDTZIE1_Rifle";
inline constexpr const char* kHardwareRdtZie1Pistol = "RDTZIE1_Pistol";

using AppName = std::string;
inline constexpr const char* kAppLane = "Volara Lane";
inline constexpr const char* kAppControl = "Volara Control";
inline constexpr const char* kAppView = "Volara View";

}  // namespace volara::entity
