/*
 * Runs the controller simulator and the real service as child processes, so that tests can drive a
 * client against both. Start() has to come first: it brings up the simulator, points a fresh
 * service configuration at the simulator's link and waits until the service answers a connection
 * test. It also sets the socket path through which Sim() sends a command and reads one line back.
 * Stop() ends the service before the simulator, so the service does not lose its controller while
 * shutting down.
 */
#include "ServiceProcessRig.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>

#include "client/core/OperatorClient.h"
#include "platform/WriteFully.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/ServiceConfig.h"

namespace clienttest {

bool ServiceProcessRig::Available()
{
    const std::string bin = ORV_BIN_DIR;
    return FileExists(bin + "/ctlsim") && FileExists(bin + "/Service");
}

::testing::AssertionResult ServiceProcessRig::Start(const std::string& folder, const std::string& extraIni)
{
    const std::string bin = ORV_BIN_DIR;
    m_folder = folder;
    m_link = folder + "/ttyCTL";
    m_control = folder + "/ctl.sock";
    if (!m_sim.Start(bin + "/ctlsim", {"--link", m_link, "--control", m_control, "--quiet"}, folder + "/ctlsim.out"))
        return ::testing::AssertionFailure() << "ctlsim does not start";
    // A started process has not necessarily made its files yet, and the service is configured to
    // use the link, so both must exist before it starts.
    if (!orvtest::WaitFor([&] { return FileExists(m_link) && FileExists(m_control); }, 10000))
        return ::testing::AssertionFailure() << "ctlsim makes no link";

    const std::string svc = folder + "/svc";
    m_userOperLog = svc + "/data/log/UserOper.log";
    if (!CopyFile(bin + "/Service", svc + "/Service"))
        return ::testing::AssertionFailure() << "cannot lay out the service's folder";
    std::string output;
    // Only a port lost to another program leads to another attempt; every other failure leaves the
    // loop or returns at once.
    for (int attempt = 0; attempt < orvtest::kPortAttempts; ++attempt) {
        m_port = orvtest::FreePort();
        orvtest::ServiceConfig config;
        config.ports = {m_link};
        config.serverPort = m_port;
        config.writeAndReadInterval = 0;
        config.timeInterval = 1;
        config.extra = extraIni;
        if (!orvtest::WriteServiceConfig(svc, config))
            return ::testing::AssertionFailure() << "cannot lay out the service's folder";
        if (!m_service.Start(svc + "/Service", {}, folder + "/service.out"))
            return ::testing::AssertionFailure() << "Service does not start";

        // The service answers once it has found the controller and started its server.
        if (orvtest::WaitFor(
                [&] { return orv::client::ConnectTest("127.0.0.1", m_port, 2).bOk || !m_service.Running(); },
                30000) &&
            m_service.Running())
            return ::testing::AssertionSuccess();
        // Still running but silent is no port conflict, so a new port would not help.
        if (m_service.Running()) {
            m_service.Stop();
            return ::testing::AssertionFailure() << "the service does not answer within 30 s: "
                                                 << orvtest::ReadAll(folder + "/service.out");
        }
        m_service.Stop();
        output = orvtest::ReadAll(folder + "/service.out");
        // Another program took the port after FreePort let it go: a fresh one.
        if (output.find("serverport=" + std::to_string(m_port) + ": the port cannot be listened on") ==
                std::string::npos ||
            !orvtest::PortTaken(m_port))
            break;
    }
    // Shows the last attempt's output, whether the loop broke off or ran out of attempts.
    return ::testing::AssertionFailure() << output;
}

int ServiceProcessRig::Stop()
{
    // -1 tells the caller that the service had already ended, or was never started.
    const int code = m_service.Running() ? m_service.Stop(20) : -1;
    m_sim.Stop(10);
    return code;
}

std::string ServiceProcessRig::Sim(const std::string& command) const
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    // The path must be shorter than sun_path: copy() writes no terminator, and the zeroed address
    // supplies it.
    if (fd < 0 || m_control.size() >= sizeof(addr.sun_path)) {
        if (fd >= 0)
            ::close(fd);
        return "err socket";
    }
    m_control.copy(addr.sun_path, m_control.size());
    // A simulator that stops answering must not hang the test.
    timeval limit {5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    std::string reply;
    // A signal to the test program (a child ending) must not cut a call short.
    int rc;
    do {
        rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    } while (rc != 0 && errno == EINTR);
    if (rc == 0 && platform::WriteFully(fd, command + "\n")) {
        for (;;) {
            char c;
            // One byte at a time, so reading ends at the newline without waiting for the simulator
            // to close. End of file or the five-second limit also ends it, returning what has come
            // so far, possibly nothing.
            const ssize_t n = ::read(fd, &c, 1);
            if (n < 0 && errno == EINTR)
                continue;
            if (n != 1 || c == '\n')
                break;
            reply += c;
        }
    }
    ::close(fd);
    return reply;
}

} // namespace clienttest
