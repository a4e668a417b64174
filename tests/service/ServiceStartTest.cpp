// The real program's start: where it listens, and a start that cannot go
// on, which ends with a status systemd can act on: 78 for a setting that
// cannot work (not retried), 1 for a port that cannot be bound now
// (retried), each with one line on stderr naming the setting, and an ERROR
// record.
#include "platform/CodePage.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/LogFiles.h"
#include "tests/support/ServiceConfig.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <unistd.h>

namespace {

// exitCode stays -1 when the program could not be started, a value no test here expects, so a
// failed start can't pass for a refused one.
struct StartedService {
    int exitCode = -1;
    std::string stderrText;
    std::string log;
};

// Starts Service from a copy in `dir` with that configuration.
bool StartService(orvtest::Child* child, const orvtest::TempDir& dir, const orvtest::ServiceConfig& config)
{
    // The copy lies beside the configuration, and `dir` is also its working directory, so each
    // test has settings, output and data/log of its own.
    const std::string program = dir.File("Service");
    // With an error_code a missing program makes this return false instead of throwing through the
    // test.
    std::error_code ec;
    std::filesystem::copy_file(std::string(ORV_BIN_DIR) + "/Service", program, ec);
    if (ec || !orvtest::WriteServiceConfig(dir.Path(), config))
        return false;
    orvtest::ChildIo io;
    io.cwd = dir.Path();
    io.outPath = dir.File("service.out");
    io.errPath = dir.File("service.err");
    return child->Start({program}, io);
}

// Runs it until it ends.
StartedService RunService(const orvtest::TempDir& dir, const orvtest::ServiceConfig& config)
{
    StartedService out;
    orvtest::Child child;
    if (!StartService(&child, dir, config))
        return out;
    // Both texts are read only after the process has ended, so nothing is still being added to
    // them.
    out.exitCode = child.WaitOrKill(20000);
    out.stderrText = orvtest::ReadAll(dir.File("service.err"));
    out.log = orvtest::LogText(dir.File("data/log"));
    return out;
}

// Each case puts one unusable setting in the configuration and looks for the same cause in three
// places: exit status, stderr and log.
TEST(ServiceStartFailure, InvalidPortSettingsExit78AtOnce)
{
    const struct {
        const char* name;
        std::string extra;
        std::string cause;
    } cases[] = {
        {"port above 65535", "[serverparam]\r\nserverport=70000\r\n", "[serverparam] serverport=70000 is not a port"},
        {"negative port", "[serverparam]\r\nserverport=-1\r\n", "[serverparam] serverport=-1 is not a port"},
        {"camera port above 65535", "[BaseParam]\r\nBasePort=65536\r\n", "[BaseParam] BasePort=65536 is not a port"},
        {"camera on the operators' port", "[serverparam]\r\nserverport=5999\r\n[BaseParam]\r\nBasePort=5999\r\n",
         "[BaseParam] BasePort=5999 is the operators' port"},
        {"listen address not an address", "[serverparam]\r\nlistenaddress=monitor-pc\r\n",
         "[serverparam] listenaddress=monitor-pc is not an IPv4 address"},
        {"camera listen address not an address", "[BaseParam]\r\nlistenaddress=10.0.0.300\r\n",
         "[BaseParam] listenaddress=10.0.0.300 is not an IPv4 address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case keeps the log and stderr of an earlier case from satisfying
        // this one.
        orvtest::TempDir dir;
        // No controller anywhere: the settings are refused before the search.
        orvtest::ServiceConfig config{.ports = {dir.File("no-port")}, .extra = c.extra};
        const StartedService run = RunService(dir, config);
        EXPECT_EQ(run.exitCode, 78);
        // rfind with position 0 finds a match only at the very start, so this is a prefix test;
        // the rest of the line is free.
        EXPECT_EQ(run.stderrText.rfind("Service: " + c.cause, 0), 0u) << run.stderrText;
        // One line feed means one line: a second message would fail here.
        EXPECT_EQ(std::count(run.stderrText.begin(), run.stderrText.end(), '\n'), 1) << run.stderrText;
        EXPECT_NE(run.log.find("ERROR"), std::string::npos);
        EXPECT_NE(run.log.find(c.cause), std::string::npos);
    }
}

// The simulator on a pty linked in `dir`; returns the link.
std::string StartSimulator(orvtest::Child* sim, const orvtest::TempDir& dir)
{
    orvtest::ChildIo io;
    io.cwd = dir.Path();
    // The link appears some time after the process starts, so the path is returned only once it
    // exists; a service started sooner could find no controller. An empty string reports failure.
    // The caller owns `sim` and has to keep it for as long as the link is used.
    const std::string link = dir.File("ctl");
    if (!sim->Start({std::string(ORV_BIN_DIR) + "/ctlsim", "--link", link, "--quiet"}, io) ||
        !orvtest::WaitFor([&] { return std::filesystem::exists(link); }, 10000))
        return "";
    return link;
}

// An administrator keeps each port on one address of the machine.
TEST(ServiceStart, ListensOnTheConfiguredAddresses)
{
    orvtest::TempDir dir;
    orvtest::Child sim;
    const std::string link = StartSimulator(&sim, dir);
    ASSERT_FALSE(link.empty());
    const int port = orvtest::FreePort();
    const int basePort = orvtest::FreePort();
    // The two ports are picked by separate calls, and equal ones would be refused as in the
    // "operators' port" case above.
    ASSERT_NE(port, basePort);
    orvtest::Child service;
    ASSERT_TRUE(StartService(&service, dir,
                             {.ports = {link},
                              .writeAndReadInterval = 0,
                              .extra = "[serverparam]\r\nserverport=" + std::to_string(port) +
                                       "\r\nlistenaddress=127.0.0.2\r\n[BaseParam]\r\nBasePort=" +
                                       std::to_string(basePort) + "\r\nlistenaddress=127.0.0.3\r\n"}));
    // Wait for the listener first: the addresses below can only be looked up once both ports are
    // open.
    EXPECT_TRUE(orvtest::WaitForListen(port, 20000));
    EXPECT_TRUE(orvtest::WaitForListen(basePort, 5000));
    EXPECT_EQ(orvtest::ListeningAddress(port), "0200007F");
    EXPECT_EQ(orvtest::ListeningAddress(basePort), "0300007F");
    // The service is ended first, so that its controller is still there while it shuts down.
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(20000), 0);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(10000), 0);
}

// The simulator is running here, so the occupied port is the only obstacle left to the start.
TEST(ServiceStartFailure, BusyOperatorPortExits1)
{
    orvtest::TempDir dir;
    orvtest::Child sim;
    const std::string link = StartSimulator(&sim, dir);
    ASSERT_FALSE(link.empty());
    int port = 0;
    // The test itself holds the port, and the socket must stay open until RunService returns;
    // closing it earlier would let the service start normally.
    const int busy = orvtest::ListenLoopback(&port);
    ASSERT_GE(busy, 0);

    const StartedService run =
        RunService(dir, {.ports = {link}, .serverPort = port, .writeAndReadInterval = 0});
    EXPECT_EQ(run.exitCode, 1);
    const std::string cause = "[serverparam] serverport=" + std::to_string(port) + ": the port cannot be listened on";
    EXPECT_EQ(run.stderrText.rfind("Service: " + cause, 0), 0u) << run.stderrText;
    EXPECT_NE(run.log.find(cause), std::string::npos);
    ::close(busy);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(10000), 0);
}

} // namespace
