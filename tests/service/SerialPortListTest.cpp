// The search order of the serial ports from [ComPort] as the settings reader
// takes it.
#include "platform/SerialPortList.h"

#include "service/ServiceSettings.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

using namespace platform;

namespace {

// Checks which serial ports are searched and in what order, from the text of a config file to the
// finished list. ListFromConfig chains the two steps under test: the settings reader takes the
// port list and the scan switch, and ListSerialPorts joins the configured paths with those found
// in a folder standing in for the system's tty class. A table of cases feeds one parameterised
// test that builds both inputs in a temporary folder, and a separate test covers the length limit
// of the list.
SerialPortList ListFromConfig(const std::string& configPath, const std::string& sysClassTty)
{
    const orv::SerialSearchSettings search = orv::ReadSerialSearchSettings(configPath);
    return ListSerialPorts(search.strPorts, search.bScan, sysClassTty);
}

struct ListCase {
    const char* name;
    const char* config;  // null: no config file
    bool sysExists;
    bool ok;
    std::vector<std::string> ports;
};

// Configured ports come first in their own order, then the scanned ones sorted by name, each path
// once. With /tmp/pa and /dev/ttyS1 configured, the scan adds only ttyS0 and ttyUSB0. Scanning is
// on unless switched off, and a missing folder is a failure only when nothing is configured
// either.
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
    // Saved by an editor that marks UTF-8: the first section still counts.
    {"ByteOrderMarkBeforeTheFirstSection", "\xEF\xBB\xBF[ComPort]\r\nscan=0\r\nports=/tmp/pa\r\n", true, true,
     {"/tmp/pa"}},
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
            // Created out of order, so that the sorted result does not simply repeat the order of
            // creation.
            fs::create_directories(sys + "/" + name);
            fs::create_directory_symlink(dir.File("devices/serial0"), sys + "/" + name + "/device");
        }
        for (const char* name : {"tty0", "console", "ptmx"})
            fs::create_directories(sys + "/" + name);
    }
    std::string config = dir.File("config.ini");
    // With a null config the file is never created, and the reader gets a path with nothing behind
    // it. Otherwise the temporary stream closes at the end of the statement, so the text is on
    // disk before it is read.
    if (c.config != nullptr)
        std::ofstream(config, std::ios::binary) << c.config;

    SerialPortList list = ListFromConfig(config, sys);
    EXPECT_EQ(list.ok, c.ok);
    EXPECT_EQ(list.ports, c.ports);
}

TEST(SerialPortList, AnOverlongPortsListIsIgnoredNotCutInsideAPath)
{
    orvtest::TempDir dir;
    const std::string config = dir.File("config.ini");
    for (size_t length : {kMaxPortsLength, kMaxPortsLength + 1}) {
        SCOPED_TRACE(length);
        // Paths of 9 characters and a separator, filled up to the length with one last path.
        std::string ports;
        // Each round adds 10 characters, and the number stays within three digits (100 to 999).
        // For a length of 25 that gives /tmp/p100 and /tmp/p101 with their commas, then five x to
        // fill up.
        while (ports.size() + 10 <= length)
            ports += "/tmp/p" + std::to_string(100 + ports.size() / 10 % 900) + ",";
        ports += std::string(length - ports.size(), 'x');
        std::ofstream(config, std::ios::binary) << "[ComPort]\nscan=0\nports=" << ports << "\n";
        const SerialPortList list = ListFromConfig(config, dir.File("sys"));
        EXPECT_EQ(list.portsTooLong, length > kMaxPortsLength);
        // Scanning is off, so nothing else can fill the list: empty means that the whole setting
        // was dropped, not just its last path.
        EXPECT_EQ(list.ports.empty(), length > kMaxPortsLength);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialPortListTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
