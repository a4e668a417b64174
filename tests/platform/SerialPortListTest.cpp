/*
 * Checks the list of serial ports to search, built from a config file and a folder laid out like
 * the system's tty class. Each case makes both in a temporary folder and hands their paths to
 * ListSerialPorts, so the machine's own ports play no part. Configured ports come first in their
 * written order, then the scanned ones, without duplicates.
 */
#include "platform/SerialPortList.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace platform;

namespace {

struct ListCase {
    const char* name;
    const char* config;  // null: no config file
    bool sysExists;
    bool ok;
    std::vector<std::string> ports;
};

// Commas, blanks and tabs all part the names, and empty pieces are dropped. Scanning is on unless
// scan=0. In these cases ok is false only where a scan was wanted, the folder is missing and no
// port is configured; with scan=0 an empty list is fine.
const ListCase kCases[] = {
    {"ConfiguredOnly", "[ComPort]\nscan=0\nports=/tmp/pa,/tmp/pb /tmp/pc\n", true, true,
     {"/tmp/pa", "/tmp/pb", "/tmp/pc"}},
    {"LooseSeparators", "[comport]\nSCAN=0\nPorts= , /tmp/pa,,\t/tmp/pb ,/tmp/pa\n", true, true,
     {"/tmp/pa", "/tmp/pb"}},
    {"ConfiguredThenScannedWithoutDuplicates", "[ComPort]\nports=/tmp/pa,/dev/ttyS1\n", true, true,
     {"/tmp/pa", "/dev/ttyS1", "/dev/ttyS0", "/dev/ttyUSB0"}},
    {"NoConfigFileScans", nullptr, true, true, {"/dev/ttyS0", "/dev/ttyS1", "/dev/ttyUSB0"}},
    {"NoSysFolderKeepsConfigured", "[ComPort]\nports=/tmp/pa\n", false, true, {"/tmp/pa"}},
    {"NoSysFolderNothingConfigured", "[ComPort]\nscan=1\n", false, false, {}},
    {"ScanOffNothingConfigured", "[ComPort]\nscan=0\n", false, true, {}},
};

class SerialPortListTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(SerialPortListTest, BuildsTheSearchOrder)
{
    const ListCase& c = GetParam();
    orvtest::TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    std::string sys = dir.File("sys");
    if (c.sysExists) {
        namespace fs = std::filesystem;
        fs::create_directories(dir.File("devices/serial0"));
        // Hardware ports carry a "device" link; consoles and the rest do not.
        for (const char* name : {"ttyS1", "ttyUSB0", "ttyS0"}) {
            // Made out of order on purpose: the expected lists have ttyS0, ttyS1, ttyUSB0, so the
            // result must be sorted, not in the order the folder yields.
            fs::create_directories(sys + "/" + name);
            fs::create_directory_symlink(dir.File("devices/serial0"), sys + "/" + name + "/device");
        }
        // No case expects these names, so a scan that ignored the link would fail.
        for (const char* name : {"tty0", "console", "ptmx"})
            fs::create_directories(sys + "/" + name);
    }
    std::string config = dir.File("config.ini");
    if (c.config != nullptr)
        std::ofstream(config, std::ios::binary) << c.config;

    SerialPortList list = ListSerialPorts(config, sys);
    EXPECT_EQ(list.ok, c.ok);
    EXPECT_EQ(list.ports, c.ports);
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialPortListTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
