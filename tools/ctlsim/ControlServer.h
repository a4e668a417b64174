#pragma once
// The simulator's control server: command lines from stdin and from a unix
// socket's clients, each answered with one reply line, until a signal or "quit".
#include "Simulator.h"

#include <string>

namespace ctlsim {

// Binds and listens on the control socket at path (a stale socket there is
// replaced, any other file refused); -1 with error set on failure.
int OpenControlSocket(const std::string& path, std::string* error);

// Serves commands until SIGINT/SIGTERM arrives on sigFd or a "quit" is taken;
// listenFd may be -1 (stdin only). Returns why it ended: "quit", "SIGINT", "SIGTERM".
const char* ServeControl(Simulator& sim, int sigFd, int listenFd);

} // namespace ctlsim
