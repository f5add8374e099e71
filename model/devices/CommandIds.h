// The core's internal command ids: the numbers under which a device object
// queues a command on its line and under which the answer comes back. The
// first of a pair serves a device on a direct line, the second one reached
// through a central panel. And the protocol commands the model builds.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

namespace kes::model::cmd {

inline constexpr int32_t kLoopQuery = 1125;
inline constexpr int32_t kDeviceQuery = 1126;
inline constexpr int32_t kLoopCommand = 1127;
inline constexpr int32_t kReaderCommand = 1128;
// Not queued: answered through the core object's answer queue.
inline constexpr int32_t kOutputStatus = 1129;
inline constexpr int32_t kRawPacket = 1148;
inline constexpr int32_t kLastKey = 1149;
inline constexpr int32_t kControlPacket = 1174;
inline constexpr int32_t kPanelControlPacket = 1184;
// An output's state request as console text.
inline constexpr int32_t kOutputQuery = 1185;
inline constexpr int32_t kGroupQuery = 1186;
inline constexpr int32_t kPanelConfig = 1225;
inline constexpr int32_t kPanelConfig2 = 1226;
inline constexpr int32_t kPanelConfig3 = 1227;
inline constexpr int32_t kPanelReaderCommand = 1228;
inline constexpr int32_t kPanelRawPacket = 1248;
inline constexpr int32_t kPanelLastKey = 1249;
inline constexpr int32_t kPanelCommand = 1250;
inline constexpr int32_t kPanelDeviceQuery = 1251;
inline constexpr int32_t kPanelGroupQuery = 1252;
inline constexpr int32_t kPanelOutputQuery = 1254;
inline constexpr int32_t kPanelLoopQuery = 1255;

// Route kinds: ordinary commands through a panel's console, and the
// panel's own configuration commands.
inline constexpr uint8_t kRouteCommand = 9;
inline constexpr uint8_t kRouteConfig = 7;

// Protocol commands.
inline constexpr uint8_t kReadKey = 1;
inline constexpr uint8_t kZoneCommand = 19;  // arm or disarm a loop
inline constexpr uint8_t kRelayCommand = 21;
inline constexpr uint8_t kResetCommand = 23;
inline constexpr uint8_t kZoneStateQuery = 25;
inline constexpr uint8_t kLoopValueQuery = 27;
inline constexpr uint8_t kAccessCommand = 35;
inline constexpr uint8_t kNoticeCommand = 43;
inline constexpr uint8_t kMeasureQuery = 57;
inline constexpr uint8_t kGroupQueryCommand = 87;

// A packet of these bytes, as the senders take it.
inline std::string Bytes(std::initializer_list<uint8_t> bytes) {
  std::string s;
  for (uint8_t b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace kes::model::cmd
