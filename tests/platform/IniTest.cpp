/*
 * Checks the ini functions of the platform layer, which follow the Windows profile calls, on real
 * files in temporary folders. The read tests run tables of lookups over one sample file, written
 * once with LF and once with CRLF line ends. The write tests compare the whole file before and
 * after a change, so a side effect on other lines shows as well. Further tests cover links,
 * parallel writers, number ranges and a byte order mark. Each test makes its own folder, so they
 * share no files and can run in any order.
 */
#include "platform/Ini.h"

#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using namespace platform;

namespace {

using orvtest::ReadAll;


// The last line gets its end too; a file without one has a test of its own.
std::string WithEnds(const std::vector<std::string>& lines, const char* end)
{
    std::string s;
    for (const auto& l : lines)
        s += l + end;
    return s;
}

// The order matters: the second "dup" and the second "[main]" section come after the first ones,
// which shows that the first match wins in both cases. The blanks around Name and Hello must not
// reach the result.
const std::vector<std::string> kSample = {
    "; settings of the room",
    "[Main]",
    "  Name =  Hello  ",
    "port=5602",
    ";hidden=1",
    "num1=12abc",
    "num2=abc",
    "num3= -7",
    "plus=+15",
    "empty=",
    "quoted=\"  spaced  \"",
    "single='x'",
    "long=ABCDEFGHIJ",
    "dup=first",
    "dup=second",
    "",
    "[Other]",
    "port=1",
    "onlyother=yes",
    "[main]",
    "late=ignored",
};

// The size counts a closing zero as the Windows call does, so at most size - 1 characters come
// back and sizes 0 and 1 both give an empty text.
struct StringCase {
    const char* section;
    const char* key;
    const char* def;
    size_t size;
    const char* expected;
};

const StringCase kStringCases[] = {
    {"Main", "Name", "d", 64, "Hello"},
    {"MAIN", "name", "d", 64, "Hello"},           // names match without case
    {"Main", "missing", "dflt", 64, "dflt"},      // missing key
    {"Nowhere", "port", "dflt", 64, "dflt"},      // missing section
    {"Main", "onlyother", "dflt", 64, "dflt"},    // keys do not leak between sections
    {"Main", ";hidden", "dflt", 64, "dflt"},      // comment line is no key
    {"Main", "hidden", "dflt", 64, "dflt"},
    {"Main", "empty", "dflt", 64, ""},            // present but empty is not missing
    {"Main", "quoted", "d", 64, "  spaced  "},    // one pair of quotes dropped
    {"Main", "single", "d", 64, "x"},
    {"Main", "long", "d", 5, "ABCD"},             // cut to size - 1
    {"Main", "long", "d", 1, ""},
    {"Main", "long", "d", 0, ""},
    {"Main", "missing", "xyz", 2, "x"},           // the default is cut as well
    {"Main", "dup", "d", 64, "first"},            // first key wins
    {"Other", "PORT", "d", 64, "1"},
    {"Main", "late", "dflt", 64, "dflt"},         // the first section of a name is the one read
};

struct IntCase {
    const char* section;
    const char* key;
    int def;
    int expected;
};

// A key that is present but holds no number gives 0, not the default: num2=abc reads as 0 although
// 9 was offered. An empty value does give the default, here 42, unlike the string call, which
// returns the empty text.
const IntCase kIntCases[] = {
    {"main", "PORT", 9, 5602}, {"Main", "num1", 9, 12},     {"Main", "num2", 9, 0},
    {"Main", "num3", 9, -7},   {"Main", "plus", 9, 15},     {"Main", "empty", 42, 42},
    {"Main", "missing", 42, 42}, {"Nowhere", "port", -3, -3}, {"Other", "port", 9, 1},
};

// The parameter is the line end. The sample is written anew before each test, so both tables run
// against both kinds of file.
class IniReadTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        m_path = m_dir.File("config.ini");
        orvtest::WriteAll(m_path, WithEnds(kSample, GetParam()));
    }
    orvtest::TempDir m_dir;
    std::string m_path;
};

TEST_P(IniReadTest, StringsFollowTheProfileRules)
{
    for (const auto& c : kStringCases) {
        // All cases fail on the same source line, so the trace has to name the one that did.
        SCOPED_TRACE(std::string(c.section) + "/" + c.key + " size " + std::to_string(c.size));
        EXPECT_EQ(GetPrivateProfileString(c.section, c.key, c.def, c.size, m_path), c.expected);
    }
}

TEST_P(IniReadTest, IntegersTakeLeadingDigits)
{
    for (const auto& c : kIntCases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(GetPrivateProfileInt(c.section, c.key, c.def, m_path), c.expected);
    }
}

// Test names may hold only letters, digits and underscores, so the line end itself cannot serve as
// one.
INSTANTIATE_TEST_SUITE_P(LineEnds, IniReadTest, ::testing::Values("\n", "\r\n"),
                         [](const auto& info) { return std::string(info.param[0] == '\r' ? "CrLf" : "Lf"); });

// A file that is not there reads like a missing key, not like an error.
TEST(IniRead, MissingFileGivesDefaults)
{
    orvtest::TempDir dir;
    std::string path = dir.File("absent.ini");
    EXPECT_EQ(GetPrivateProfileInt("a", "b", 77, path), 77);
    EXPECT_EQ(GetPrivateProfileString("a", "b", "dflt", 64, path), "dflt");
}

TEST(IniRead, LastLineWithoutLineEnd)
{
    orvtest::TempDir dir;
    std::string path = dir.File("c.ini");
    // The value ends with the file; its last digit must not be lost.
    orvtest::WriteAll(path, "[s]\r\nk=12");
    EXPECT_EQ(GetPrivateProfileInt("s", "k", 0, path), 12);
}

struct WriteCase {
    const char* name;
    std::string before;   // empty: the file does not exist
    const char* section;
    const char* key;
    const char* value;
    std::string after;
};

// The rules the texts show: a replaced line keeps the key as the file spells it but loses the
// blanks around the equals sign, so "Port = 1" becomes "Port=99". A new key goes behind the last
// entry of its section, before the blank line that parts it from the next. A new section goes to
// the end, and new lines take the line end the file already uses.
const WriteCase kWriteCases[] = {
    {"CreatesFile", "", "serverparam", "serverip", "10.0.0.1", "[serverparam]\nserverip=10.0.0.1\n"},
    {"ReplacesKeyKeepingItsSpelling",
     "; top\n[Main]\nPort = 1\nother=2\n\n[Next]\nport=3\n", "MAIN", "port", "99",
     "; top\n[Main]\nPort=99\nother=2\n\n[Next]\nport=3\n"},
    {"AddsKeyAtEndOfItsSection",
     "; top\n[Main]\nPort=1\n\n[Next]\nport=3\n", "main", "new", "v",
     "; top\n[Main]\nPort=1\nnew=v\n\n[Next]\nport=3\n"},
    {"AddsKeyToLastSection", "[a]\nx=1\n[b]\ny=2\n", "B", "z", "3", "[a]\nx=1\n[b]\ny=2\nz=3\n"},
    {"AddsSection", "; only a comment\n[a]\nx=1\n", "b", "k", "v", "; only a comment\n[a]\nx=1\n[b]\nk=v\n"},
    {"KeepsCrLf", "[a]\r\nx=1\r\n", "b", "k", "v", "[a]\r\nx=1\r\n[b]\r\nk=v\r\n"},
    {"KeepsCrLfInsideSection", "[a]\r\nx=1\r\n[c]\r\n", "a", "y", "2", "[a]\r\nx=1\r\ny=2\r\n[c]\r\n"},
    {"EndsAnUnendedLastLine", "[a]\nx=1", "a", "y", "2", "[a]\nx=1\ny=2\n"},
    {"ReplacesEmptyValue", "[a]\nx=\n", "a", "x", "5", "[a]\nx=5\n"},
};

class IniWriteTest : public ::testing::TestWithParam<WriteCase> {};

TEST_P(IniWriteTest, ChangesOnlyWhatIsAsked)
{
    const WriteCase& c = GetParam();
    orvtest::TempDir dir;
    std::string path = dir.File("config.ini");
    // With no text before, the file is left out, so the write has to create it.
    if (!c.before.empty())
        orvtest::WriteAll(path, c.before);
    ASSERT_TRUE(WritePrivateProfileString(c.section, c.key, c.value, path));
    EXPECT_EQ(ReadAll(path), c.after);
    // Reading back shows that the two calls agree on section and key, also where the case differs
    // from the file.
    EXPECT_EQ(GetPrivateProfileString(c.section, c.key, "missing", 64, path), c.value);
    // The temporary file of the atomic write is gone.
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.Path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, IniWriteTest, ::testing::ValuesIn(kWriteCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IniWrite, FailsWhereNothingCanBeWritten)
{
    orvtest::TempDir dir;
    // Missing folders are not created on the way.
    EXPECT_FALSE(WritePrivateProfileString("a", "b", "c", dir.File("no/such/folder/config.ini")));
    // A folder in place of the file is neither read nor replaced.
    std::filesystem::create_directory(dir.File("adir"));
    EXPECT_FALSE(WritePrivateProfileString("a", "b", "c", dir.File("adir")));
    EXPECT_TRUE(std::filesystem::is_directory(dir.File("adir")));
}

TEST(IniWrite, WritesThroughSymbolicLink)
{
    orvtest::TempDir dir;
    std::string real = dir.File("real.ini");
    std::string link = dir.File("link.ini");
    orvtest::WriteAll(real, "[a]\nx=1\n");
    std::filesystem::create_symlink(real, link);
    ASSERT_TRUE(WritePrivateProfileString("a", "x", "2", link));
    // Putting a new file in the link's place would also give the right text on reading, but leave
    // real.ini old. So the link must still be a link and its target must hold the change.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadAll(real), "[a]\nx=2\n");
}

// Four threads put 100 keys into one file. A write changes one key but carries the rest of the
// text along, so two writers that overlapped unguarded would drop each other's keys.
TEST(IniWrite, ConcurrentWritersLoseNoKey)
{
    orvtest::TempDir dir;
    std::string path = dir.File("config.ini");
    constexpr int kThreads = 4;
    constexpr int kKeys = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop changes it while the threads run; path may be a reference
        // since it outlives the join.
        threads.emplace_back([&, t] {
            for (int k = 0; k < kKeys; ++k)
                WritePrivateProfileString("s" + std::to_string(t), "k" + std::to_string(k), std::to_string(t * 100 + k),
                                          path);
        });
    }
    for (auto& th : threads)
        th.join();
    // Each value is unique, thread 3 and key 24 giving 324, so a mixed-up key shows as well as a
    // lost one, which reads as -1.
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kKeys; ++k)
            EXPECT_EQ(GetPrivateProfileInt("s" + std::to_string(t), "k" + std::to_string(k), -1, path), t * 100 + k);
}

} // namespace

TEST(Ini, NumbersInRangeAndOutOfIt)
{
    orvtest::TempDir dir;
    const std::string path = dir.File("config.ini");
    // The stream is a temporary, closed at the end of the statement, so the text is on disk before
    // the first read.
    std::ofstream(path, std::ios::binary) << "[s]\nport=5602\nbig=70000\nhuge=99999999999999999999999\n"
                                             "neg=-1\nlow=0\nword=abc\ntail=12abc\n";
    struct Case {
        const char* key;
        bool outOfRange;
        int value;
    } cases[] = {
        {"port", false, 5602}, {"big", true, 7}, {"huge", true, 7}, {"neg", true, 7},
        {"low", false, 0},     {"word", false, 0}, {"tail", false, 12}, {"missing", false, 7},
    };
    // Both bounds belong to the range, so low=0 passes. A number outside it gives the default 7
    // and sets the flag. A missing key gives 7 without the flag, and a word reads as 0, which is
    // in range.
    for (const Case& c : cases) {
        const IntSetting s = GetPrivateProfileIntInRange("S", c.key, 7, 0, 65535, path);
        EXPECT_EQ(s.outOfRange, c.outOfRange) << c.key;
        EXPECT_EQ(s.value, c.value) << c.key;
    }
    // The text keeps the digits as written, even for a number no integer type could hold.
    EXPECT_EQ(GetPrivateProfileIntInRange("s", "huge", 7, 0, 65535, path).text, "99999999999999999999999");
}

TEST(Ini, ByteOrderMarkIsSkippedAndKeptWhenWritten)
{
    orvtest::TempDir dir;
    const std::string path = dir.File("config.ini");
    std::ofstream(path, std::ios::binary) << "\xEF\xBB\xBF[serverparam]\r\nserverport=6000\r\n";
    // With the mark taken as text, the first line would not begin with a bracket, the section
    // would not be found and 5602 would come back.
    EXPECT_EQ(GetPrivateProfileInt("serverparam", "serverport", 5602, path), 6000);
    ASSERT_TRUE(WritePrivateProfileString("serverparam", "serverip", "10.0.0.1", path));
    EXPECT_EQ(ReadAll(path), "\xEF\xBB\xBF[serverparam]\r\nserverport=6000\r\nserverip=10.0.0.1\r\n");
}
