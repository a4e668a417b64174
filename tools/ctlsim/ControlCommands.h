#pragma once
// The simulator's control commands ("set 6d 30", "fault short", "stats", ...),
// as typed on stdin or sent to the control socket.
#include "ControllerModel.h"

#include <string>

namespace ctlsim {

// Runs one command line against the model; returns the reply line without
// its line feed: "ok", "err ...", or a value.
std::string RunControlCommand(ControllerModel& model, const std::string& line);

} // namespace ctlsim
