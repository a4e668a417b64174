// Several processes of one program folder log into one file: two `lcast
// serve` and their two viewers, all at the DEBUG level with the test camera
// running. Every record must land whole after the one before it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/LogFiles.h"
#include "tests/support/TempDir.h"

namespace {

namespace fs = std::filesystem;

TEST(LogProcesses, RecordsOfSeveralProcessesInOneFileStayWhole)
{
    const std::string bin = ORV_BIN_DIR;
    if (!fs::exists(bin + "/lcast") || !fs::exists(bin + "/libLumacast.so"))
        GTEST_SKIP() << "lcast not built";
    orvtest::TempDir dir;
    // A program folder of its own: lcast finds its library and settings beside itself.
    fs::copy_file(bin + "/lcast", dir.File("lcast"));
    fs::copy_file(bin + "/libLumacast.so", dir.File("libLumacast.so"));
    // and the codec module the library loads beside itself, where it is built.
    if (fs::exists(bin + "/libLumacastFfmpeg.so"))
        fs::copy_file(bin + "/libLumacastFfmpeg.so", dir.File("libLumacastFfmpeg.so"));
    ASSERT_TRUE(orvtest::WriteAll(dir.File("conf/config.ini"), "[BaseParam]\nloglevel=4\ntestcamera=1\n"));

    int ports[2];
    orvtest::Child servers[2];
    // A serve that lost its port to another program before it listened ends
    // having opened the log file too.
    int lostPorts = 0;
    for (int i = 0; i < 2; ++i) {
        const std::string out = dir.File("serve" + std::to_string(i) + ".out");
        for (int attempt = 1;; ++attempt) {
            ports[i] = orvtest::FreePort();
            orvtest::ChildIo io;
            io.outPath = out;
            io.errPath = dir.File("serve" + std::to_string(i) + ".err");
            ASSERT_TRUE(servers[i].Start({dir.File("lcast"), "serve", "--port", std::to_string(ports[i])}, io));
            const std::string listening = "listening " + std::to_string(ports[i]) + "\n";
            auto said = [&] { return orvtest::ReadAll(out).find(listening) != std::string::npos; };
            ASSERT_TRUE(orvtest::WaitFor([&] { return said() || !servers[i].Running(); }, 10000));
            if (said())
                break;
            const int code = servers[i].Wait(1000);
            ASSERT_TRUE(attempt < orvtest::kPortAttempts && orvtest::PortTaken(ports[i]))
                << "lcast serve ended with " << code << ": " << orvtest::ReadAll(io.errPath);
            ++lostPorts;
        }
    }
    orvtest::Child viewers[2];
    for (int i = 0; i < 2; ++i) {
        orvtest::ChildIo io;
        io.outPath = dir.File("view" + std::to_string(i) + ".out");
        ASSERT_TRUE(viewers[i].Start({dir.File("lcast"), "view", "--server", "127.0.0.1", "--port",
                                      std::to_string(ports[i]), "--seconds", "2"},
                                     io));
    }
    for (orvtest::Child& v : viewers)
        v.WaitOrKill(15000);
    for (orvtest::Child& s : servers)
        s.Signal(SIGTERM);
    for (orvtest::Child& s : servers)
        s.WaitOrKill(5000);

    const std::string text = orvtest::LogText(dir.File("data/log"), "Lumacast");
    ASSERT_FALSE(text.empty());
    // A record's head, a hex dump line of one, the version line each process
    // opens its file with; a process's last text has no line end, so the next
    // record may follow it on its line.
    const std::regex head(R"(\d{4}-\d\d-\d\d \d\d-\d\d-\d\d \| (ERROR|INFO|DEBUG|UNKOWN) \| ThreadID:\d+ \| )"
                          R"(File: [^|]+ \| Line:\d+ \|LogLevel\(\d+\):.*)");
    const std::regex hex(R"(([0-9a-f]{2} )+)");
    const std::string version = platform::GBK("软件版本:2012-03-19");
    const std::string exitText = platform::GBK("退出打印日志");
    size_t records = 0;
    size_t versions = 0;
    size_t start = 0;
    std::vector<std::string> torn;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
        std::string line = text.substr(start, end - start);
        while (line.rfind(exitText, 0) == 0)
            line = line.substr(exitText.size());
        if (line == version)
            ++versions;
        else if (std::regex_match(line, head))
            ++records;
        else if (!std::regex_match(line, hex))
            torn.push_back(line);
    }
    EXPECT_TRUE(torn.empty()) << torn.size() << " torn, the first: " << torn.front();
    // Each of the four processes opened the file once.
    EXPECT_EQ(versions, 4u + lostPorts);
    EXPECT_GT(records, 200u) << "too few records to have interleaved";
    const std::string rest = text.substr(start);
    EXPECT_TRUE(rest.empty() || rest == exitText || rest == exitText + exitText) << rest;
}

} // namespace
