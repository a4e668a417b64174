// The service's settings as the one reader takes them from config.ini: every
// key lands in its own field, and the settings table of docs/operating.md
// lists exactly these keys with the defaults the reader gives them.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "service/ServiceSettings.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

namespace {

using orv::ServiceSettings;
using Field = std::function<std::string(const ServiceSettings&)>;

// Checks how config.ini becomes the service's settings, always through ReadServiceSettings on a
// file in a temporary folder. ServiceKeys is the hub: it ties each section and key to a function
// that returns the field as text, so that one loop can compare numbers, masks and strings alike.
// One test holds these fields against the table parsed from the operating manual, another sets one
// key at a time and looks for side effects. The last two go through the rules for the alarm
// command and the metrics values.
std::string Text(int n)
{
    return std::to_string(n);
}

// An unset value turns into an empty string, the same text that DefaultAsRead makes of a
// documented "empty". %g drops trailing zeros, so 35.0 reads "35" and 32.5 stays "32.5".
std::string Text(const std::optional<double>& v)
{
    if (!v)
        return "";
    char text[32];
    std::snprintf(text, sizeof text, "%g", *v);
    return text;
}

// Always two upper-case hex digits, so the manual has to write the mask in the same form for the
// texts to match.
std::string Mask(uint8_t mask)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", mask);
    return text;
}

// One key the service reads: the field it fills (as text), and a value other
// than the default with what the field then holds.
struct Key {
    std::string section;
    std::string key;
    // Reads the field from whichever settings it is given, so the same entry serves for the
    // defaults and for a changed file.
    Field field;
    std::string written;
    // Differs from `written` where the reader changes the value: the relative "bin/notify.sh"
    // comes back with the program folder in front.
    std::string reads;
};

// A new setting needs an entry here, or neither of the table-driven tests will notice it. Its
// `written` value must differ from the default, otherwise the test would pass even if the key were
// ignored. Keys of the same name in two sections, such as listenaddress, get different values so
// that a mix-up shows.
std::vector<Key> ServiceKeys(const std::string& programFolder)
{
    return {
        {"ComPort", "ports", [](auto& s) { return s.link.search.strPorts; }, "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"ComPort", "scan", [](auto& s) { return Text(s.link.search.bScan); }, "0", "0"},
        {"TimeInterVal", "WriteAndReadInterval", [](auto& s) { return Text(s.link.nWriteAndReadInterval); }, "250",
         "250"},
        {"TimeInterVal", "timeinterval", [](auto& s) { return Text(s.poll.nIntervalMinutes); }, "5", "5"},
        {"serverparam", "serverport", [](auto& s) { return Text(s.server.nPort); }, "6000", "6000"},
        {"serverparam", "passwordmask", [](auto& s) { return Mask(s.server.byPasswordMask); }, "0x33", "0x33"},
        {"serverparam", "listenaddress", [](auto& s) { return s.server.strListenAddress; }, "127.0.0.2", "127.0.0.2"},
        {"RecordMode", "recordmode", [](auto& s) { return Text(s.record.nMode); }, "2", "2"},
        {"TimeLen", "timelen", [](auto& s) { return Text(s.record.nMonthsKept); }, "6", "6"},
        {"RecordCount", "recordcount", [](auto& s) { return Text(s.record.nRecordsKept); }, "500", "500"},
        {"BaseParam", "BasePort", [](auto& s) { return Text(s.camera.nBasePort); }, "5603", "5603"},
        {"BaseParam", "listenaddress", [](auto& s) { return s.camera.strListenAddress; }, "127.0.0.3", "127.0.0.3"},
        {"BaseParam", "videoframetrate", [](auto& s) { return Text(s.camera.nFrameRateSetting); }, "30", "30"},
        {"BaseParam", "videoport", [](auto& s) { return Text(s.camera.nVideoPort); }, "2", "2"},
        {"BaseParam", "loglevel", [](auto& s) { return Text(s.camera.nLogLevel); }, "3", "3"},
        {"Notify", "command", [](auto& s) { return s.notify.strCommand; }, "bin/notify.sh",
         programFolder + "/bin/notify.sh"},
        {"Notify", "timeout", [](auto& s) { return Text(s.notify.nTimeoutSeconds); }, "5", "5"},
        {"Metrics", "textfile", [](auto& s) { return s.metrics.strTextfile; }, "/var/lib/orvelle.prom",
         "/var/lib/orvelle.prom"},
        {"Metrics", "temperaturelimit", [](auto& s) { return Text(s.metrics.dTemperatureLimit); }, "32.5", "32.5"},
    };
}

// Keys of the service's file that the video library reads for itself.
const std::set<std::pair<std::string, std::string>> kReadByTheVideoLibrary = {{"BaseParam", "testcamera"}};

// Removes the backticks first and then the outer spaces, so " `scan` " becomes "scan".
std::string Trimmed(std::string text)
{
    std::string out;
    for (char c : text)
        if (c != '`')
            out += c;
    const size_t first = out.find_first_not_of(' ');
    const size_t last = out.find_last_not_of(' ');
    // A cell of nothing but spaces has no first character, and substr would throw on npos.
    return first == std::string::npos ? "" : out.substr(first, last - first + 1);
}

// The table under "Configuration of `Service`": (section, key) -> the default as written.
std::map<std::pair<std::string, std::string>, std::string> DocumentedDefaults()
{
    // A file that cannot be opened gives an empty table, which the calling test reports before it
    // compares anything.
    std::ifstream in(std::string(ORV_SOURCE_DIR) + "/docs/operating.md");
    std::map<std::pair<std::string, std::string>, std::string> table;
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        // Each second-level heading switches the section on or off, so the table ends at the next
        // one. A deeper heading starts with "###", does not match and changes nothing.
        if (line.rfind("## ", 0) == 0)
            inSection = line.find("Configuration of `Service`") != std::string::npos;
        // Only rows whose first cell opens with a backtick count, which leaves out the table's
        // header and its separator line.
        if (!inSection || line.rfind("| `", 0) != 0)
            continue;
        std::vector<std::string> cells;
        // The leading bar is cut off, otherwise the first cell would be empty and every column
        // would move by one.
        std::stringstream row(line.substr(1));
        for (std::string cell; std::getline(row, cell, '|');)
            cells.push_back(Trimmed(cell));
        // Section, key and default are needed, and further columns are ignored. If a key is listed
        // twice, the later row wins.
        if (cells.size() >= 3)
            table[{cells[0], cells[1]}] = cells[2];
    }
    return table;
}

// "empty", "empty (off)": no value.
std::string DefaultAsRead(const std::string& documented)
{
    return documented.rfind("empty", 0) == 0 ? "" : documented;
}

TEST(ServiceSettings, TheDocumentedTableListsEveryKeyWithTheDefaultItReadsAs)
{
    orvtest::TempDir dir;
    // With an empty file every field keeps its default.
    ASSERT_TRUE(orvtest::WriteAll(dir.File("conf/config.ini"), ""));
    const ServiceSettings defaults = orv::ReadServiceSettings(dir.File("conf/config.ini"), dir.Path());
    const auto documented = DocumentedDefaults();
    ASSERT_FALSE(documented.empty()) << "no settings table in docs/operating.md";

    std::set<std::pair<std::string, std::string>> read;
    for (const Key& k : ServiceKeys(dir.Path())) {
        SCOPED_TRACE(k.section + " " + k.key);
        read.insert({k.section, k.key});
        const auto row = documented.find({k.section, k.key});
        // Has to stop the test here, because the next line reads through the iterator.
        ASSERT_NE(row, documented.end()) << "the table leaves the key out";
        EXPECT_EQ(DefaultAsRead(row->second), k.field(defaults));
    }
    // The opposite direction: a documented key must be in ServiceKeys or belong to the video
    // library, so a row left behind by a removed setting is caught.
    for (const auto& [key, value] : documented) {
        EXPECT_TRUE(read.count(key) == 1 || kReadByTheVideoLibrary.count(key) == 1)
            << "the table lists [" << key.first << "] " << key.second << ", which nothing reads";
    }
}

TEST(ServiceSettings, EachKeyLandsInItsOwnFieldAndNoOther)
{
    orvtest::TempDir dir;
    const std::string ini = dir.File("conf/config.ini");
    ASSERT_TRUE(orvtest::WriteAll(ini, ""));
    const std::vector<Key> keys = ServiceKeys(dir.Path());
    const ServiceSettings defaults = orv::ReadServiceSettings(ini, dir.Path());
    for (const Key& k : keys) {
        SCOPED_TRACE(k.section + " " + k.key);
        // The file is written anew for each key and holds only that one, so every other field must
        // show its default.
        ASSERT_TRUE(orvtest::WriteAll(ini, "[" + k.section + "]\r\n" + k.key + "=" + k.written + "\r\n"));
        const ServiceSettings s = orv::ReadServiceSettings(ini, dir.Path());
        for (const Key& other : keys) {
            // Compares addresses, which works because both loops go through the same vector by
            // reference.
            const bool same = &other == &k;
            EXPECT_EQ(other.field(s), same ? k.reads : other.field(defaults)) << other.section << " " << other.key;
        }
    }
}

// The alarm command's and the metrics textfile's parts, each rule of theirs.
TEST(NotifySettingsTest, ReadFromTheConfiguration)
{
    orvtest::TempDir dir;
    // An absolute command stays as it is and a relative one is placed under the program folder.
    // Timeouts of 0, -4, "abc" and 86401 all fall back to the default of 30, and the command is
    // kept even when its timeout is refused.
    const struct {
        const char* ini;
        std::string command;
        int timeout;
    } cases[] = {
        {"", "", 30},
        {"[Notify]\r\ncommand=\r\n", "", 30},
        {"[Notify]\r\ncommand=/usr/local/bin/notify\r\ntimeout=5\r\n", "/usr/local/bin/notify", 5},
        {"[notify]\r\nCOMMAND=scripts/notify.sh\r\ntimeout=0\r\n", dir.Path() + "/scripts/notify.sh", 30},
        {"[Notify]\r\ncommand=/x\r\ntimeout=-4\r\n", "/x", 30},
        {"[Notify]\r\ncommand=/x\r\ntimeout=abc\r\n", "/x", 30},
        {"[Notify]\r\ncommand=/x\r\ntimeout=86401\r\n", "/x", 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        ASSERT_TRUE(orvtest::WriteAll(dir.File("conf/config.ini"), c.ini));
        const orv::NotifySettings s = orv::ReadServiceSettings(dir.File("conf/config.ini"), dir.Path()).notify;
        EXPECT_EQ(s.strCommand, c.command);
        EXPECT_EQ(s.nTimeoutSeconds, c.timeout);
    }
}

TEST(MetricsSettingsTest, ReadFromTheConfiguration)
{
    orvtest::TempDir dir;
    const struct {
        const char* ini;
        std::string textfile;
        std::optional<double> limit;
        // The refused text as it was written, or empty when the limit was accepted or not given.
        // "1e9" and "nan" are refused like "35C", so being readable as a number is not enough.
        std::string badLimit;
    } cases[] = {
        {"", "", std::nullopt, ""},
        {"[Metrics]\r\ntextfile=\r\n", "", std::nullopt, ""},
        {"[Metrics]\r\ntextfile=/var/lib/prometheus/node-exporter/orvelle.prom\r\ntemperaturelimit=35\r\n",
         "/var/lib/prometheus/node-exporter/orvelle.prom", 35.0, ""},
        {"[metrics]\r\nTextFile=data/orvelle.prom\r\nTemperatureLimit=-5.5\r\n", dir.Path() + "/data/orvelle.prom",
         -5.5, ""},
        // Not a temperature: no limit, and kept to be logged.
        {"[Metrics]\r\ntemperaturelimit=35C\r\n", "", std::nullopt, "35C"},
        {"[Metrics]\r\ntemperaturelimit=1e9\r\n", "", std::nullopt, "1e9"},
        {"[Metrics]\r\ntemperaturelimit=nan\r\n", "", std::nullopt, "nan"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(orvtest::WriteAll(dir.File("conf/config.ini"), c.ini));
        const orv::MetricsSettings s = orv::ReadServiceSettings(dir.File("conf/config.ini"), dir.Path()).metrics;
        EXPECT_EQ(s.strTextfile, c.textfile) << c.ini;
        // Compares the optionals themselves, so a missing limit differs from a limit of 0. Exact
        // comparison is fine here because 35.0 and -5.5 have exact binary forms.
        EXPECT_EQ(s.dTemperatureLimit, c.limit) << c.ini;
        EXPECT_EQ(s.strBadTemperatureLimit, c.badLimit) << c.ini;
    }
}

} // namespace
