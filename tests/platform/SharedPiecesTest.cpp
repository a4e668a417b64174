#include "platform/CodePage.h"
#include "platform/Event.h"
#include "platform/ModulePath.h"
#include "platform/TextFile.h"

#include "tests/support/Files.h"
#include "tests/support/SmallTmpfs.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace platform;

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

using orvtest::ReadAll;

// --- code page ---

TEST(CodePage, ConvertsBothWaysAndMarksBadBytes)
{
    const std::string gbk = "\xD5\xFD\xB3\xA3"; // "正常" in code page 936
    EXPECT_EQ(Utf8ToGbk("正常"), gbk);
    EXPECT_EQ(GbkToUtf8(gbk), "正常");
    EXPECT_EQ(Utf8ToGbk("ok 123"), "ok 123");
    EXPECT_EQ(Utf8ToGbk(""), "");

    struct {
        std::string in;
        bool toGbk;
        std::string out;
    } bad[] = {
        {"a\xFF" "b", true, "a?b"},           // not UTF-8
        {"\xD5\xFD\x81", false, "正?"},       // a lead byte without its trail
        {"x\xFFy", false, "x?y"},             // not a GBK byte
    };
    for (const auto& c : bad) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(c.toGbk ? Utf8ToGbk(c.in) : GbkToUtf8(c.in), c.out);
    }
}

TEST(CodePage, LiteralIsConvertedOnceAndKept)
{
    const char* literal = "异常";
    const char* first = GBK(literal);
    EXPECT_EQ(std::string(first), Utf8ToGbk(literal));
    EXPECT_EQ(GBK(literal), first);
    EXPECT_EQ(GBK(nullptr), nullptr);
}

// --- text file ---

TEST(TextFile, WritesCrLfAndReadsLinesBack)
{
    orvtest::TempDir dir;
    std::string path = dir.File("t.log");
    {
        CStdioFile f;
        ASSERT_TRUE(f.Open(path, CStdioFile::modeWrite | CStdioFile::modeCreate));
        EXPECT_TRUE(f.WriteString("first\nsecond\n\nlast"));
        EXPECT_TRUE(f.Write("\0z", 2));
        EXPECT_EQ(f.GetPosition(), 23);
        EXPECT_EQ(f.GetLength(), 23);
    }
    EXPECT_EQ(ReadAll(path), std::string("first\r\nsecond\r\n\r\nlast\0z", 23));

    CStdioFile f;
    ASSERT_TRUE(f.Open(path, CStdioFile::modeRead));
    std::string line;
    const std::string expected[] = {"first", "second", "", std::string("last\0z", 6)};
    for (const auto& want : expected) {
        ASSERT_TRUE(f.ReadString(&line));
        EXPECT_EQ(line, want);
        if (want == "first") {
            EXPECT_EQ(f.GetPosition(), 7); // just past the CR LF
        }
    }
    EXPECT_FALSE(f.ReadString(&line));

    ASSERT_TRUE(f.Seek(7, CStdioFile::begin));
    ASSERT_TRUE(f.ReadString(&line));
    EXPECT_EQ(line, "second");
    ASSERT_TRUE(f.Seek(-2, CStdioFile::end));
    char tail[2];
    EXPECT_EQ(f.Read(tail, 2), 2u);
    EXPECT_EQ(tail[1], 'z');
    EXPECT_FALSE(f.WriteString("x")); // opened for reading only
}

TEST(TextFile, OverlongLineIsCutAndTheNextLineStillReads)
{
    orvtest::TempDir dir;
    std::string path = dir.File("long.log");
    {
        CStdioFile f;
        ASSERT_TRUE(f.Open(path, CStdioFile::modeWrite | CStdioFile::modeCreate));
        ASSERT_TRUE(f.WriteString(std::string(100, 'a') + "\nnext\n"));
    }
    CStdioFile f;
    ASSERT_TRUE(f.Open(path, CStdioFile::modeRead));
    std::string line;
    ASSERT_TRUE(f.ReadString(&line, 10));
    EXPECT_EQ(line, std::string(10, 'a'));
    ASSERT_TRUE(f.ReadString(&line, 10));
    EXPECT_EQ(line, "next");
}

TEST(TextFile, OpenModesCreateKeepOrRefuse)
{
    orvtest::TempDir dir;
    std::string path = dir.File("m.log");
    CStdioFile f;
    EXPECT_FALSE(f.Open(path, CStdioFile::modeRead));             // missing file
    EXPECT_FALSE(f.Open(path, CStdioFile::modeWrite));            // not created without modeCreate
    EXPECT_FALSE(CStdioFile::Exists(path));

    ASSERT_TRUE(f.Open(path, CStdioFile::modeWrite | CStdioFile::modeCreate));
    ASSERT_TRUE(f.WriteString("one\n"));
    f.Close();

    ASSERT_TRUE(f.Open(path, CStdioFile::modeReadWrite | CStdioFile::modeCreate | CStdioFile::modeNoTruncate));
    EXPECT_EQ(f.GetLength(), 5);
    ASSERT_TRUE(f.SeekToEnd());
    ASSERT_TRUE(f.WriteString("two\n"));
    f.Close();
    EXPECT_EQ(ReadAll(path), "one\r\ntwo\r\n");

    ASSERT_TRUE(f.Open(path, CStdioFile::modeWrite | CStdioFile::modeCreate)); // truncates
    EXPECT_EQ(f.GetLength(), 0);
    f.Close();

    std::string moved = dir.File("n.log");
    EXPECT_TRUE(CStdioFile::Rename(path, moved));
    EXPECT_FALSE(CStdioFile::Exists(path));
    EXPECT_TRUE(CStdioFile::Remove(moved));
    EXPECT_FALSE(CStdioFile::Remove(moved));
    EXPECT_FALSE(f.ReadString(nullptr) || f.Flush() || f.Seek(0, CStdioFile::begin));
    EXPECT_EQ(f.GetPosition(), -1);
}

TEST(TextFile, NeverFollowsALinkAndCreatesFilesForOwnerAndGroupOnly)
{
    orvtest::TempDir dir;
    const std::string target = dir.File("target");
    const std::string link = dir.File("UserOper.log");
    { std::ofstream(target) << "kept"; }
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    CStdioFile f;
    const unsigned modes[] = {
        CStdioFile::modeRead,
        CStdioFile::modeReadWrite | CStdioFile::modeCreate | CStdioFile::modeNoTruncate,
        CStdioFile::modeWrite | CStdioFile::modeCreate | CStdioFile::modeNoTruncate | CStdioFile::modeAppend,
        CStdioFile::modeWrite | CStdioFile::modeCreate,
    };
    for (unsigned mode : modes) {
        EXPECT_FALSE(f.Open(link, mode)) << mode;
        EXPECT_TRUE(f.LastOpenWasLink()) << mode;
    }
    EXPECT_EQ(ReadAll(target), "kept");

    const mode_t oldMask = ::umask(022);
    ASSERT_TRUE(f.Open(dir.File("new.log"), CStdioFile::modeWrite | CStdioFile::modeCreate));
    EXPECT_FALSE(f.LastOpenWasLink());
    f.Close();
    ::umask(oldMask);
    struct stat st {};
    ASSERT_EQ(::stat(dir.File("new.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    // Exclusive creation refuses a name that is there, a link included.
    EXPECT_FALSE(f.Open(dir.File("new.log"),
                        CStdioFile::modeWrite | CStdioFile::modeCreate | CStdioFile::modeExclusive));
    EXPECT_FALSE(f.Open(link, CStdioFile::modeWrite | CStdioFile::modeCreate | CStdioFile::modeExclusive));
    EXPECT_EQ(ReadAll(target), "kept");
}

TEST(TextFile, AppendModeWritesAtTheEndWhateverThePosition)
{
    orvtest::TempDir dir;
    const std::string path = dir.File("a.log");
    CStdioFile first, second;
    const unsigned mode = CStdioFile::modeWrite | CStdioFile::modeCreate | CStdioFile::modeNoTruncate |
                          CStdioFile::modeAppend;
    ASSERT_TRUE(first.Open(path, mode));
    ASSERT_TRUE(second.Open(path, mode));
    // Two writers on one file, as two processes of one program folder are.
    ASSERT_TRUE(first.WriteRaw("one\r\n"));
    ASSERT_TRUE(second.WriteRaw("two\r\n"));
    ASSERT_TRUE(first.Seek(0, CStdioFile::begin));
    ASSERT_TRUE(first.WriteRaw("three\r\n"));
    first.Close();
    second.Close();
    EXPECT_EQ(ReadAll(path), "one\r\ntwo\r\nthree\r\n");
    EXPECT_EQ(CStdioFile::CrLf("a\nb\n"), "a\r\nb\r\n");
}

TEST(TextFile, AppendOnAFullDiskLeavesNoFragment)
{
    orvtest::SmallTmpfs disk(64 * 1024);
    if (disk.Path().empty())
        GTEST_SKIP() << "no tmpfs to fill: " << disk.WhyNot();
    const std::string path = disk.File("UserOper.log");
    CStdioFile f;
    ASSERT_TRUE(f.Open(path, CStdioFile::modeReadWrite | CStdioFile::modeCreate | CStdioFile::modeNoTruncate));
    const std::string record(72, 'r');
    long whole = 0;
    bool refused = false;
    // Fill the disk record by record until one does not fit.
    for (int i = 0; i < 10000 && !refused; ++i) {
        if (f.AppendWhole(record))
            whole += 72;
        else
            refused = true;
    }
    ASSERT_TRUE(refused);
    EXPECT_EQ(f.GetLength(), whole);
    EXPECT_EQ(f.GetLength() % 72, 0);
    // In-place writes need no new room.
    EXPECT_TRUE(f.WriteWholeAt(0, "head"));
    EXPECT_EQ(f.GetLength(), whole);
}

// --- event ---

TEST(Event, ManualStaysSetAutoIsConsumed)
{
    CEvent manual(true, false);
    EXPECT_FALSE(manual.Wait(0));
    manual.Set();
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.IsSet());
    manual.Reset();
    EXPECT_FALSE(manual.IsSet());
    EXPECT_FALSE(manual.Wait(0));

    CEvent autoReset(false, true);
    EXPECT_TRUE(autoReset.Wait(0));
    EXPECT_FALSE(autoReset.Wait(0));
}

TEST(Event, WaitEndsAtTimeOutOrWhenSet)
{
    CEvent ev;
    auto start = Clock::now();
    EXPECT_FALSE(ev.Wait(200));
    long long ms = MsSince(start);
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 3000);

    std::thread setter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ev.Set();
    });
    start = Clock::now();
    EXPECT_TRUE(ev.Wait(-1));
    EXPECT_LT(MsSince(start), 3000);
    setter.join();
}

// --- module path ---

TEST(ModulePath, SplitsAtEitherSlash)
{
    struct {
        const char* path;
        const char* last;
        const char* parent;
    } cases[] = {
        {"/opt/orv/bin/Service", "Service", "/opt/orv/bin"},
        {"C:\\orv\\Client.exe", "Client.exe", "C:\\orv"},
        {"data\\log/x.log", "x.log", "data\\log"},
        {"name", "name", ""},
        {"dir/", "", "dir"},
        {"/top", "top", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(PathLastComponent(c.path), c.last);
        EXPECT_EQ(PathParent(c.path), c.parent);
    }
}

TEST(ModulePath, KnowsTheRunningProgram)
{
    char* real = ::realpath(ORV_BIN_DIR, nullptr);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(GetModuleFolder(), real);
    std::free(real);
    EXPECT_EQ(GetModuleBaseName(), "tests_platform");
    EXPECT_EQ(GetModuleFileName(), GetModuleFolder() + "/tests_platform");
}

TEST(ModulePath, CreatesEveryMissingFolder)
{
    orvtest::TempDir dir;
    std::string deep = dir.File("data/log/2024");
    EXPECT_TRUE(CreateMultiDir(deep));
    EXPECT_TRUE(std::filesystem::is_directory(deep));
    EXPECT_TRUE(CreateMultiDir(deep + "/")); // already there
    std::ofstream(dir.File("file")) << "x";
    EXPECT_FALSE(CreateMultiDir(dir.File("file/sub")));
}

} // namespace
