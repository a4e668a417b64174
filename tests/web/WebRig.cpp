/*
 * Runs the real orvweb as a child process and builds up to a room with a user signed in. The order
 * is fixed by what each step needs: the service starts first because its port goes into orvweb's
 * settings, then orvweb, whose own port is known only from the line it prints, and last the login
 * over that port. Each failing step returns at once with a message naming the program or login
 * that failed.
 */
#include "WebRig.h"

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "HttpClient.h"
#include "TestSupport.h"
#include "client/core/ReadingsJson.h"
#include "tests/support/LocalPorts.h"

namespace webtest {

WebProgram::~WebProgram()
{
    // A test that has already called Stop leaves nothing running here; one that returned early on
    // a failed assertion still gets its child ended.
    if (m_child.Running())
        Stop();
}

bool WebProgram::Available()
{
    return clienttest::FileExists(std::string(ORV_BIN_DIR) + "/orvweb") && clienttest::ServiceProcessRig::Available();
}

::testing::AssertionResult WebProgram::Start(const std::string& folder, const std::string& configText)
{
    const std::string web = folder + "/web";
    if (!clienttest::CopyFile(std::string(ORV_BIN_DIR) + "/orvweb", web + "/orvweb") ||
        !orvtest::WriteAll(web + "/conf/config.ini", configText))
        return ::testing::AssertionFailure() << "cannot lay out orvweb's folder";
    orvtest::ChildIo io;
    io.pipeOut = true;
    // Standard error goes to a file so that a failed start can quote it in the assertion message.
    io.errPath = folder + "/orvweb.err";
    // Port 0 lets the system pick a free port, so tests running side by side do not collide.
    if (!m_child.Start({web + "/orvweb", "--listen", "127.0.0.1:0"}, io))
        return ::testing::AssertionFailure() << "orvweb does not start";
    // Its one line, once it listens.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Reads byte by byte up to the first line feed and no further. The 200 ms poll keeps the
    // deadline checked while orvweb is silent, and a closed pipe ends the wait early.
    while (m_line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd p {m_child.Out(), POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char c;
        if (::read(m_child.Out(), &c, 1) != 1)
            break;
        m_line += c;
    }
    const bool tls = m_line.rfind("listening https://", 0) == 0;
    const std::string prefix = tls ? "listening https://127.0.0.1:" : "listening http://127.0.0.1:";
    if (m_line.compare(0, prefix.size(), prefix) != 0)
        return ::testing::AssertionFailure() << "orvweb printed [" << m_line << "], stderr: "
                                             << orvtest::ReadAll(folder + "/orvweb.err");
    m_port = std::atoi(m_line.c_str() + prefix.size());
    return ::testing::AssertionSuccess();
}

int WebProgram::Stop(int timeoutMs)
{
    m_child.Signal(SIGTERM);
    return m_child.Wait(timeoutMs);
}

std::string OneRoomConfig(const clienttest::ServiceProcessRig& rig, int basePort, int refresh,
                          const std::string& extra)
{
    // extra comes straight after the [web] keys, so keys in it without a section header of their
    // own fall under [web].
    return "[serverparam]\nserverip=127.0.0.1\nserverport=" + std::to_string(rig.Port()) +
           "\n[BaseParam]\nBasePort=" + std::to_string(basePort) + "\n[web]\nrefresh=" + std::to_string(refresh) +
           "\nparamlog=" + rig.ServiceFolder() + "/data/log/QueryParam.log\n" + extra;
}

std::string SignIn(int port, const std::string& room, const std::string& source, const std::string& previous)
{
    // The object stays open so that a room can be added; the closing brace is appended in the call
    // to Http.
    std::string body = "{\"user\":0,\"password\":\"123456\"";
    if (!room.empty())
        body += ",\"room\":" + orv::client::JsonString(room);
    HttpOptions options;
    options.source = source;
    options.cookie = previous;
    return Http(port, "POST", "/api/login", body + "}", options).SessionCookie();
}

::testing::AssertionResult StartRoom(const std::string& folder, clienttest::ServiceProcessRig& service,
                                     const std::string& serviceIni, WebProgram& web, int basePort, int refresh)
{
    if (::testing::AssertionResult started = service.Start(folder, serviceIni); !started)
        return ::testing::AssertionFailure() << "the service does not start: " << started.message();
    if (::testing::AssertionResult started = web.Start(folder, OneRoomConfig(service, basePort, refresh)); !started)
        return ::testing::AssertionFailure() << "orvweb does not start: " << started.message();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SignedInRoom::Start(Feed feed)
{
    // Silent and TestCamera both take a free port for orvweb's settings, but only TestCamera
    // passes it on to the service below. With Silent orvweb is thus pointed at a port the service
    // was never told of.
    const int basePort = feed == Feed::None ? 0 : orvtest::FreePort();
    const std::string serviceIni =
        feed == Feed::TestCamera ? "[BaseParam]\r\nBasePort=" + std::to_string(basePort) + "\r\ntestcamera=1\r\n"
                                 : std::string();
    if (::testing::AssertionResult started = StartRoom(dir.Path(), service, serviceIni, web, basePort, 30); !started)
        return started;
    session = SignIn(web.Port());
    with.cookie = session;
    if (session.empty())
        return ::testing::AssertionFailure() << "user 0 could not sign in";
    return ::testing::AssertionSuccess();
}

} // namespace webtest
