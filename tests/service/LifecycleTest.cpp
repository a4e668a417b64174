// Start, run and stop: the real program under signals, and Run/Stop of the
// service object in-process; the settings read at start-up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LogFiles.h"
#include "tests/support/ServiceConfig.h"
#include "tests/support/ServiceFixture.h"
#include "tests/support/Wait.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvtest::ReadAll;

// A program started in a folder of its own, stdout to outPath and stderr to outPath + ".err".
class Child : public orvtest::Child {
public:
    // Hides the base class Start and passes its result through. Two children in one folder need
    // different outPath values, as sim.out and service.out below, or they would share their output
    // files.
    bool Start(const std::vector<std::string>& argv, const std::string& cwd, const std::string& outPath)
    {
        orvtest::ChildIo io;
        io.cwd = cwd;
        io.outPath = outPath;
        io.errPath = outPath + ".err";
        return orvtest::Child::Start(argv, io);
    }
};

using orvtest::WaitFor;

// The program copied into a test folder: conf/ and data/ are looked for beside it.
std::string InstallService(const orvtest::TempDir& dir)
{
    // The program is copied, not run in place, so each test gets its own settings and log. An
    // empty return means the copy failed, and each caller asserts on that before starting
    // anything.
    const std::string target = dir.File("Service");
    std::error_code ec;
    // The error_code overload reports a failure instead of throwing. Without an overwrite option
    // an existing target counts as an error, so one folder takes one install.
    std::filesystem::copy_file(std::string(ORV_BIN_DIR) + "/Service", target, ec);
    return ec ? std::string() : target;
}

TEST(ServiceProgram, CommandLineArguments)
{
    orvtest::TempDir dir;
    const std::string program = InstallService(dir);
    ASSERT_FALSE(program.empty());
    // The version goes to stdout and, like every box, to the log; nothing on stderr.
    const struct {
        // "-Version" and "-version2" pin the match to the exact, case-sensitive word, and "run"
        // covers an argument without a dash. All six rows must still exit with 0.
        const char* arg;
        const char* box;
    } cases[] = {
        {"-version", "Service V1.3.0版\n"},
        {"-install", ""},
        {"-remove", ""},
        {"-Version", ""},
        {"-version2", ""},
        {"run", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arg);
        std::error_code ec;
        // The log of the row before would otherwise still hold the version text, and the rows
        // after "-version" would find it there.
        std::filesystem::remove_all(dir.File("data"), ec);
        Child child;
        ASSERT_TRUE(child.Start({program, c.arg}, dir.Path(), dir.File("out")));
        EXPECT_EQ(child.Wait(10000), 0);
        EXPECT_EQ(ReadAll(dir.File("out")), c.box);
        EXPECT_EQ(ReadAll(dir.File("out.err")), "");
        // The log is GBK while this source is UTF-8, so the text is converted before the search.
        const bool logged = orvtest::LogText(dir.File("data/log"))
                                .find(platform::Utf8ToGbk("Service V1.3.0版")) != std::string::npos;
        // A row with a box must be logged and a row without one must not: for "-version" the first
        // character is 'S', so logged must be true; for "-install" it is the terminator, so logged
        // must be false.
        EXPECT_EQ(logged, *c.box != '\0');
    }
}

TEST(ServiceProgram, PollsUnderTheSimulatorAndEndsCleanlyOnSigterm)
{
    orvtest::TempDir dir;
    const std::string program = InstallService(dir);
    ASSERT_FALSE(program.empty());
    Child sim;
    const std::string link = dir.File("ctl");
    ASSERT_TRUE(sim.Start({std::string(ORV_BIN_DIR) + "/ctlsim", "--link", link, "--quiet"}, dir.Path(),
                          dir.File("sim.out")));
    // The link is the port named in the settings below, so it has to exist before the service
    // starts looking for a controller.
    ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(link); }, 10000));
    orvtest::ServiceConfig config;
    config.ports = {link};
    config.serverPort = 0;
    config.writeAndReadInterval = 0;
    config.timeInterval = 1;
    orvtest::WriteServiceConfig(dir.Path(), config);

    Child service;
    ASSERT_TRUE(service.Start({program}, dir.Path(), dir.File("service.out")));
    const std::string paramLog = dir.File("data/log/QueryParam.log");
    // Waits for the line ending and not just for the file, because the file can exist before its
    // first line is complete.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(paramLog).find("\r\n") != std::string::npos; }, 20000));
    EXPECT_NE(ReadAll(paramLog).find(platform::Utf8ToGbk("参数查询结果:")), std::string::npos);

    service.Signal(SIGTERM);
    // Exit code 0 shows that the program handled the signal and returned by itself; the default
    // action of SIGTERM would have killed it.
    EXPECT_EQ(service.Wait(20000), 0);
    // Read after the process has ended, so the closing records are already in the file.
    const std::string log = orvtest::LogText(dir.File("data/log"));
    EXPECT_NE(log.find("server stop!"), std::string::npos);
    EXPECT_NE(log.find("End CWatchService::Stop()"), std::string::npos);
    EXPECT_NE(log.find("End CWatchService::Run()"), std::string::npos);

    // The simulator goes last, so the service keeps its controller through the whole shutdown.
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(10000), 0);
}

TEST(ServiceProgram, SigtermWhileNoControllerAnswersEndsWithoutStartingAnything)
{
    orvtest::TempDir dir;
    const std::string program = InstallService(dir);
    ASSERT_FALSE(program.empty());
    // The port names a file that does not exist, which keeps the service in its search until the
    // signal comes.
    orvtest::WriteServiceConfig(dir.Path(), {.ports = {dir.File("nothing-here")}, .serverPort = 0});

    Child service;
    ASSERT_TRUE(service.Start({program}, dir.Path(), dir.File("service.out")));
    // Two failed searches show the pause between them keeps the service alive.
    ASSERT_TRUE(WaitFor(
        [&] {
            const std::string log = orvtest::LogText(dir.File("data/log"));
            const size_t first = log.find("RegEnumValue() Failed!");
            // Searching from first + 1 skips the hit already found, so only a second record
            // satisfies the wait.
            return first != std::string::npos && log.find("RegEnumValue() Failed!", first + 1) != std::string::npos;
        },
        15000));
    service.Signal(SIGTERM);
    EXPECT_EQ(service.Wait(10000), 0);
    const std::string log = orvtest::LogText(dir.File("data/log"));
    EXPECT_NE(log.find("server stop!"), std::string::npos);
    // These absences show how far the start got: no regular end of Run(), no server started and no
    // parameter log, because the stop came while the controller was still being searched for.
    EXPECT_EQ(log.find("End CWatchService::Run()"), std::string::npos);
    EXPECT_EQ(log.find("m_TcpConn.StartServer()"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir.File("data/log/QueryParam.log")));
}

TEST(ServiceControls, OnlyStopStopsAndEachKnownControlIsRecorded)
{
    orvtest::TempDir dir;
    const std::unique_ptr<orv::CWatchService> service = orvtest::MakeService(dir.Path());
    orv::CWatchService& svc = *service;
    // ServiceCtrlHandler is called without an object, so the controls reach this service only if
    // it is the registered instance.
    ASSERT_EQ(orv::CWatchService::Instance(), &svc);
    const struct {
        uint32_t control;
        const char* record; // null: the control leaves no record
        bool stops;
    } cases[] = {
        {platform::SERVICE_CONTROL_PAUSE, "server pause!", false},
        {platform::SERVICE_CONTROL_CONTINUE, "server continue!", false},
        {platform::SERVICE_CONTROL_SHUTDOWN, nullptr, false},
        {99, nullptr, false},
        {platform::SERVICE_CONTROL_STOP, "server stop!", true},
    };
    const char* const records[] = {"server pause!", "server continue!", "server stop!"};
    // A numbered marker follows each control, so the log can later be cut into one slice per
    // control. STOP is the last row because the rows before it expect a service that is not
    // stopping and a state of 0.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].control);
        orv::CWatchService::ServiceCtrlHandler(cases[i].control);
        EXPECT_EQ(svc.Stopping(), cases[i].stops);
        EXPECT_EQ(svc.ServiceState(), cases[i].stops ? platform::SERVICE_STOPPED : 0u);
        orv::Log().WriteLogStr("after control " + std::to_string(i), orv::LOG_ERROR, __FILE__, __LINE__);
    }
    const std::string last = "after control " + std::to_string(std::size(cases) - 1);
    // Log records reach the file with a delay. Once the last marker is there, the records before
    // it can be checked.
    ASSERT_TRUE(orvtest::WaitForLogText(dir.File("data/log"), last));
    const std::string log = orvtest::LogText(dir.File("data/log"));
    size_t from = 0;
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].control);
        // The slice for control i runs from the marker before it up to its own. For i = 1 it
        // starts at "after control 0" and ends just before "after control 1", so it holds only
        // what CONTINUE wrote.
        const size_t to = log.find("after control " + std::to_string(i), from);
        ASSERT_NE(to, std::string::npos);
        const std::string between = log.substr(from, to - from);
        // All three texts are looked for in every slice, so a record written for the wrong control
        // fails as well as a missing one.
        for (const char* r : records) {
            const bool expected = cases[i].record != nullptr && std::string(cases[i].record) == r;
            EXPECT_EQ(between.find(r) != std::string::npos, expected) << r;
        }
        from = to;
    }
}

class RunAndStop : public orvtest::ServiceOnSim {};

TEST_F(RunAndStop, RunStartsEverythingAndStopEndsItWithTheThreadsJoined)
{
    orvtest::ServiceConfig config;
    config.ports = {port.Link()};
    config.serverPort = 0;
    config.passwordMask = 0x33;
    config.writeAndReadInterval = 7;
    config.timeInterval = 1;
    orvtest::WriteServiceConfig(dir.Path(), config);
    // Run() does not return until the service is stopped, so it needs a thread of its own while
    // the test watches and then stops it.
    std::thread runner([this] { svc->Run(); });
    // The configured port is 0, so a nonzero value here means the server is up on a port it was
    // given. The settings are compared only after this, when Run() has read them.
    ASSERT_TRUE(WaitFor([&] { return svc->ServerPort() != 0; }, 20000));
    EXPECT_EQ(svc->Settings().server.byPasswordMask, 0x33);
    EXPECT_EQ(svc->Settings().link.nWriteAndReadInterval, 7);
    const std::string paramLog = dir.File("data/log/QueryParam.log");
    // With one poll line written, Stop() meets working threads and not a service that is still
    // starting.
    ASSERT_TRUE(WaitFor([&] { return ReadAll(paramLog).find("\r\n") != std::string::npos; }, 20000));

    const auto stopAt = Clock::now();
    svc->Stop();
    runner.join();
    // The operator-record thread waits 10 s between rounds; Stop cuts that short.
    EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(8));
    EXPECT_FALSE(svc->WorkerThreadsLeft());
}

TEST(RunAndStopEarly, StopBeforeRunIsNotForgotten)
{
    orvtest::TempDir dir;
    orvtest::WriteServiceConfig(dir.Path(), {.ports = {dir.File("nothing-here")}, .serverPort = 0});
    orv::CWatchService svc(dir.Path());
    // Nothing is running yet, so the request has to be kept for the later Run(). If it were lost,
    // Run() would go on searching for the missing port and the join would not return.
    svc.Stop();
    std::thread runner([&] { svc.Run(); });
    const auto start = Clock::now();
    runner.join();
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(svc.ServerPort(), 0);
}

TEST(RunAndStopEarly, StopDuringDiscoveryEndsRunWithDefaultsRead)
{
    orvtest::TempDir dir;
    orvtest::WriteServiceConfig(dir.Path(), {});
    orv::CWatchService svc(dir.Path());
    orv::ServiceSettings settings;
    // A value that differs from the default is set first. Finding 100 at the end then proves that
    // Run() read the settings and did not keep what was there.
    settings.link.nWriteAndReadInterval = 1;
    svc.ApplySettings(settings);
    std::thread runner([&] { svc.Run(); });
    // Gives Run() time to read its settings and enter the search before the stop arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopAt = Clock::now();
    svc.Stop();
    runner.join();
    EXPECT_LT(Clock::now() - stopAt, std::chrono::seconds(3));
    EXPECT_EQ(svc.ServerPort(), 0);
    EXPECT_EQ(svc.Settings().link.nWriteAndReadInterval, 100);
    EXPECT_FALSE(svc.WorkerThreadsLeft());
}

TEST(ServiceSettings, VideoFrameRateAndPasswordMask)
{
    orvtest::TempDir dir;
    auto read = [&] { return orv::ReadServiceSettings(dir.File("conf/config.ini"), dir.Path()); };
    // Rates from 1 to 200 are kept. The neighbours 0 and 201, negative numbers, text and a missing
    // key all give 25.
    const struct {
        const char* value; // null: key missing
        int rate;
    } rates[] = {{nullptr, 25}, {"0", 25}, {"1", 1}, {"30", 30}, {"200", 200}, {"201", 25}, {"-5", 25}, {"abc", 25}};
    for (const auto& c : rates) {
        // Neither the trace nor std::string may be given a null pointer, so the missing key gets a
        // name here and an empty extra text below.
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        orvtest::WriteServiceConfig(
            dir.Path(), {.extra = c.value ? std::string("[BaseParam]\r\nvideoframetrate=") + c.value + "\r\n" : ""});
        EXPECT_EQ(read().camera.FrameRate(), c.rate);
    }
    // Decimal and 0x or 0X notation are accepted from 0 to 255, and "0" is a real mask, not a
    // missing one. 256 and 0x100 fall back to 0x5A instead of being cut to their low byte, which
    // would be 0; "12ab" shows that trailing characters spoil the whole value.
    const struct {
        const char* value;
        int mask;
    } masks[] = {{nullptr, 0x5A}, {"0x33", 0x33}, {"0X7f", 0x7F}, {"51", 51},   {"255", 255}, {"0", 0},
                 {"256", 0x5A},   {"0x100", 0x5A}, {"0x", 0x5A},  {"zz", 0x5A}, {"-1", 0x5A}, {"12ab", 0x5A}};
    for (const auto& c : masks) {
        SCOPED_TRACE(c.value ? c.value : "(missing)");
        // The mask as written, not as the config writer would write it.
        orvtest::WriteServiceConfig(
            dir.Path(), {.extra = c.value ? std::string("[serverparam]\r\npasswordmask=") + c.value + "\r\n" : ""});
        EXPECT_EQ(read().server.byPasswordMask, c.mask);
    }
}

} // namespace
