#pragma once
// orvweb as the tests run it: the real program in a folder of its own with
// the settings a test writes, listening on a free loopback port, in front of
// real services on ctlsim (the client tests' rig).
#include <gtest/gtest.h>

#include <string>

#include "HttpClient.h"
#include "ServiceProcessRig.h"
#include "tests/support/Child.h"
#include "tests/support/TempDir.h"

namespace webtest {

class WebProgram {
public:
    WebProgram() = default;
    ~WebProgram();
    WebProgram(const WebProgram&) = delete;
    WebProgram& operator=(const WebProgram&) = delete;

    static bool Available();
    // folder/web/orvweb with conf/config.ini = configText; waits for its line.
    ::testing::AssertionResult Start(const std::string& folder, const std::string& configText);
    int Port() const { return m_port; }
    pid_t Pid() const { return m_child.Pid(); }
    const std::string& Line() const { return m_line; }
    // SIGTERM; the exit code, or -1 when it did not end within timeoutMs.
    int Stop(int timeoutMs = 2000);

private:
    orvtest::Child m_child;
    int m_port = 0;
    std::string m_line;
};

// The settings of one room: the rig's service and camera port, the [web]
// keys (refresh in seconds) and whatever else is given.
std::string OneRoomConfig(const clienttest::ServiceProcessRig& rig, int basePort, int refresh,
                          const std::string& extra = std::string());

// A login as user 0 with the simulator's password, with the session so far
// (or none); the new session id or empty.
std::string SignIn(int port, const std::string& room = std::string(), const std::string& source = "127.0.0.1",
                   const std::string& previous = std::string());

// A service on ctlsim in folder (serviceIni added to its settings) and orvweb
// in front of it, told of the camera feed at basePort and refreshing every
// `refresh` seconds; which of them did not start, when one did not.
::testing::AssertionResult StartRoom(const std::string& folder, clienttest::ServiceProcessRig& service,
                                     const std::string& serviceIni, WebProgram& web, int basePort, int refresh);

// One room as the live-picture tests want it: a service on ctlsim, orvweb in
// front of it (refresh 30 s) and user 0 signed in. The camera feed orvweb is
// told of: none, a free port where nothing listens, or the service's test camera.
enum class Feed { None, Silent, TestCamera };

struct SignedInRoom {
    ::testing::AssertionResult Start(Feed feed);

    orvtest::TempDir dir;
    clienttest::ServiceProcessRig service;
    WebProgram web;
    std::string session;
    HttpOptions with; // carries the session
};

} // namespace webtest
