#pragma once
// The client's windows and controls by id. Every control carries its id as
// its object name ("1008"), so tests and automation find it by the same
// number; ids repeat across dialogs, never within one.
namespace orv::client::ids {

// The two buttons every dialog may have.
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;

namespace about {
inline constexpr int kDialog = 100;
} // namespace about

// The main window: readings, set-points, buttons and the video area.
namespace main {
inline constexpr int kDialog = 102;
inline constexpr int kQuery = 1000;
inline constexpr int kSet = 1001;
inline constexpr int kRefrigerantTemp = 1002;
inline constexpr int kAuxTemp = 1003;
inline constexpr int kMainTemp = 1004;
inline constexpr int kChassisHumidity = 1005;
inline constexpr int kPassword = 1006;
inline constexpr int kUserManager = 1007;
inline constexpr int kRoomSetTemp = 1008;
inline constexpr int kHumidityLimit = 1009;
inline constexpr int kCallStatus = 1010;
inline constexpr int kWatchdogCount = 1011;
inline constexpr int kTelephone = 1012;
inline constexpr int kLogout = 1013;
inline constexpr int kVideo = 1014;
inline constexpr int kOutdoorTemp = 1015;
inline constexpr int kVideoArea = 1016;
inline constexpr int kMainsStatus = 1017;
inline constexpr int kDoorStatus = 1018;
inline constexpr int kDamperStatus = 1019;
} // namespace main

// The server settings dialog of the login.
namespace server {
inline constexpr int kDialog = 130;
inline constexpr int kIp = 1003;
inline constexpr int kPort = 1004;
inline constexpr int kTest = 1014;
inline constexpr int kStatus = 1015;
} // namespace server

namespace login {
inline constexpr int kDialog = 131;
inline constexpr int kUserNumber = 1005;
inline constexpr int kPassword = 1006;
inline constexpr int kSettings = 1007;
} // namespace login

namespace users {
inline constexpr int kDialog = 133;
inline constexpr int kAdd = 1012;
inline constexpr int kDelete = 1013;
inline constexpr int kPassword = 1014;
inline constexpr int kTelephone = 1015;
} // namespace users

// The four user-editing dialogs share their controls' ids.
namespace useredit {
inline constexpr int kPasswordDialog = 132;
inline constexpr int kAddDialog = 134;
inline constexpr int kDeleteDialog = 135;
inline constexpr int kTelephoneDialog = 136;
inline constexpr int kPassword = 1009;
inline constexpr int kConfirm = 1010;
inline constexpr int kUserNumber = 1011;
inline constexpr int kTelephone = 1012;
} // namespace useredit

} // namespace orv::client::ids
