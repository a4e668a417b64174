// The log object end to end: records on disk, level filter, the DEBUG backlog
// rule, rolling, the date switch, the cleaner and stopping.
#include "common/log/Log.h"
#include "common/log/LogImpl.h"
#include "platform/CodePage.h"
#include "platform/Tick.h"
#include "tests/support/LocalTime.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using orv::CLog;

using orvtest::LocalTime;

using orvtest::ReadAll;
using orvtest::TempDir;
using orvtest::WaitFor;

// The log takes its folder with the ending slash and appends file names to it.
constexpr TempDir::Ending kLogDir = TempDir::Ending::Slash;

void WriteFile(const std::string& path, size_t bytes)
{
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

// The CR LF ended records of a file; whatever follows the last CR LF goes to *tail.
std::vector<std::string> Records(const std::string& content, std::string* tail = nullptr)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(content.substr(start, end - start));
    if (tail != nullptr)
        *tail = content.substr(start);
    return lines;
}

// The text after the head.
std::string Body(const std::string& record)
{
    size_t at = record.find("|LogLevel(");
    if (at == std::string::npos)
        return "<no head>";
    at = record.find("):", at);
    return at == std::string::npos ? "<no head>" : record.substr(at + 2);
}

std::vector<std::string> Bodies(const std::string& content)
{
    std::vector<std::string> bodies;
    for (const std::string& r : Records(content))
        bodies.push_back(Body(r));
    return bodies;
}

std::set<std::string> FileNames(const std::string& dir)
{
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename().string());
    return names;
}

const std::string kExitText = platform::GBK("退出打印日志");

// A log in its own temporary folder, on a clock the test moves.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(m_dir.Path().empty());
        m_now = LocalTime(2012, 3, 19, 8, 5, 9);
        m_log.SetLogDir(m_dir.Path());
        m_log.SetLogName("server");
        m_log.SetLogLevel(4);
        m_log.SetClock([this] { return m_now.load(); });
    }
    std::string FileOf(const char* date) const { return m_dir.Path() + "server" + date + ".log"; }
    bool Drained() const { return m_log.QueuedRecords() == 0; }

    TempDir m_dir {"orv_log", kLogDir};
    std::atomic<std::time_t> m_now {0};
    CLog m_log;
};

TEST_F(LogTest, RecordsLandByteForByteInTheDailyFile)
{
    const std::string tid = std::to_string(platform::CurrentThreadId());
    const std::string gbk = platform::GBK("启动服务");
    const unsigned char frame[17] = {0xaa, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,
                                     0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f, 0xff};
    EXPECT_EQ(m_log.WriteLog(1, "C:\\src\\service\\WatchService.cpp", 77, "Start %d %s", 5, "Run"), 1);
    EXPECT_EQ(m_log.WriteLogStr(gbk, 2, "/home/dev/ClientDlg.cpp", 8), 1);
    EXPECT_EQ(m_log.WriteLogHex(frame, 17, 4, "Send:", "TcpConn.cpp", 9), 1);
    EXPECT_EQ(m_log.WriteLogHex(frame, 3, 4, "Recv:", "TcpConn.cpp", 10), 1);
    EXPECT_EQ(m_log.WriteLog(2, "x.cpp", 1, nullptr), 0);
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    EXPECT_EQ(m_log.CurrentFilePath(), FileOf("2012-03-19"));
    EXPECT_EQ(m_log.StopLog(), 1);

    const std::string head = "2012-03-19 08-05-09 | ";
    const std::string want =
        head + "ERROR | ThreadID:" + tid + " | File: WatchService.cpp | Line:77 |LogLevel(4):Start 5 Run\r\n" +
        head + "INFO | ThreadID:" + tid + " | File: ClientDlg.cpp | Line:8 |LogLevel(4):" + gbk + "\r\n" +
        head + "DEBUG | ThreadID:" + tid + " | File: TcpConn.cpp | Line:9 |LogLevel(4):Send:\r\n" +
        "aa 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \r\nff \r\n" +
        head + "DEBUG | ThreadID:" + tid + " | File: TcpConn.cpp | Line:10 |LogLevel(4):Recv:aa 01 02 \r\n" +
        kExitText;
    EXPECT_EQ(ReadAll(FileOf("2012-03-19")), want);
    EXPECT_EQ(FileNames(m_dir.Path()), std::set<std::string>{"server2012-03-19.log"});
}

TEST_F(LogTest, LevelFilterByConfiguredLevel)
{
    const char* names[] = {"", "ERROR", "INFO", "UNKOWN", "DEBUG", "UNKOWN", "UNKOWN"};
    std::vector<std::string> want;
    for (int configured : {-1, 0, 1, 2, 3, 4, 5}) {
        m_log.SetLogLevel(configured);
        for (int level = -1; level <= 6; ++level) {
            const bool pass = level >= 1 && level <= configured;
            EXPECT_EQ(m_log.WriteLog(level, "f.cpp", 1, "c=%d r=%d", configured, level), pass ? 1 : 0)
                << "configured " << configured << ", record " << level;
            if (pass)
                want.push_back(std::string(names[level]) + " | LogLevel(" + std::to_string(configured) +
                               ") c=" + std::to_string(configured) + " r=" + std::to_string(level));
        }
    }
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    m_log.StopLog();
    // Once stopped, nothing more is taken.
    m_log.SetLogLevel(4);
    EXPECT_EQ(m_log.WriteLog(1, "f.cpp", 1, "late"), 0);
    EXPECT_EQ(m_log.WriteLogStr("late", 1, "f.cpp", 1), 0);
    EXPECT_EQ(m_log.StopLog(), 1);

    std::vector<std::string> got;
    for (const std::string& r : Records(ReadAll(FileOf("2012-03-19")))) {
        size_t a = r.find(" | ") + 3;
        size_t b = r.find(" | ", a);
        size_t c = r.find("|LogLevel(") + 10;
        size_t d = r.find("):", c);
        got.push_back(r.substr(a, b - a) + " | LogLevel(" + r.substr(c, d - c) + ") " + Body(r));
    }
    EXPECT_EQ(got, want);
}

// A log folder below a plain file cannot be made, so the writer never opens
// and every record stays queued until the test makes the folder itself.
class BlockedLogTest : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        m_blocker = m_dir.Path() + "blocker";
        WriteFile(m_blocker, 1);
        m_logDir = m_blocker + "/log/";
        m_log.SetLogDir(m_logDir);
    }
    std::string m_blocker, m_logDir;
};

TEST_F(BlockedLogTest, DebugRecordsPushTheOldestDebugRecordOutPastAThousand)
{
    // The first record starts the writer; give it time to fail its first open.
    ASSERT_EQ(m_log.WriteLog(2, "f.cpp", 1, "info %d", 0), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // A thousand DEBUG records with ERROR and INFO records between them: the
    // bound counts DEBUG records only, so nothing goes yet.
    std::vector<std::string> queued {"info 0"};
    for (int i = 1; i <= 1000; ++i) {
        ASSERT_EQ(m_log.WriteLog(4, "f.cpp", 1, "debug %d", i), 1);
        queued.push_back("debug " + std::to_string(i));
        if (i % 100 == 0) {
            ASSERT_EQ(m_log.WriteLog(i % 200 == 0 ? 1 : 2, "f.cpp", 1, "kept %d", i), 1);
            queued.push_back("kept " + std::to_string(i));
        }
    }
    ASSERT_EQ(m_log.QueuedRecords(), 1011u);
    struct Step {
        int level;
        const char* body;
        size_t queuedAfter;
    } steps[] = {
        {4, "debug 1001", 1012}, // 1000 DEBUG queued is not yet past the limit
        {4, "debug 1002", 1012}, // 1001 DEBUG queued: the oldest DEBUG record goes, not "info 0"
        {1, "error 1", 1013},    // other levels never drop one
        {2, "info 1", 1014},
        {4, "debug 1003", 1014},
    };
    for (const Step& s : steps) {
        ASSERT_EQ(m_log.WriteLog(s.level, "f.cpp", 1, "%s", s.body), 1);
        EXPECT_EQ(m_log.QueuedRecords(), s.queuedAfter) << s.body;
        queued.push_back(s.body);
    }

    // Let the writer in: its next attempt opens the file and writes the backlog.
    ASSERT_TRUE(fs::remove(m_blocker));
    ASSERT_TRUE(fs::create_directories(m_logDir));
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    m_log.StopLog();

    std::vector<std::string> want;
    for (const std::string& body : queued)
        if (body != "debug 1" && body != "debug 2")
            want.push_back(body);
    EXPECT_EQ(Bodies(ReadAll(m_logDir + "server2012-03-19.log")), want);
}

TEST_F(LogTest, DebugFloodFromSeveralThreadsKeepsEveryErrorRecord)
{
    // Callers outrun the writer (one write per record), so DEBUG records are
    // dropped; the ERROR records between them must all reach the file.
    constexpr int kThreads = 6;
    constexpr int kDebugPerError = 50;
    constexpr int kErrorsPerThread = 400;
    std::vector<std::thread> callers;
    for (int t = 0; t < kThreads; ++t)
        callers.emplace_back([this, t] {
            for (int e = 0; e < kErrorsPerThread; ++e) {
                for (int d = 0; d < kDebugPerError; ++d)
                    m_log.WriteLog(4, "f.cpp", 1, "debug %d.%d.%d", t, e, d);
                m_log.WriteLog(1, "f.cpp", 1, "error %d.%d", t, e);
            }
        });
    for (std::thread& c : callers)
        c.join();
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    m_log.StopLog();

    std::set<std::string> errors;
    size_t debug = 0;
    for (const std::string& body : Bodies(ReadAll(FileOf("2012-03-19")))) {
        if (body.rfind("error ", 0) == 0)
            errors.insert(body);
        else if (body.rfind("debug ", 0) == 0)
            ++debug;
    }
    EXPECT_EQ(errors.size(), static_cast<size_t>(kThreads * kErrorsPerThread));
    // Some DEBUG records were dropped, or the flood did not test the bound.
    EXPECT_LT(debug, static_cast<size_t>(kThreads * kErrorsPerThread * kDebugPerError));
}

TEST_F(BlockedLogTest, StopWithoutAnOpenFileWritesNothing)
{
    EXPECT_EQ(m_log.WriteLog(1, "f.cpp", 1, "never on disk"), 1);
    EXPECT_EQ(m_log.StopLog(), 1);
    EXPECT_EQ(m_log.StopLog(), 1);
    EXPECT_EQ(FileNames(m_dir.Path()), std::set<std::string>{"blocker"});
    EXPECT_EQ(ReadAll(m_blocker), "x");
}

TEST(LogStop, ALogThatNeverWroteMakesNoFileAndStopsTwice)
{
    TempDir dir("orv_log", kLogDir);
    {
        CLog log;
        log.SetLogDir(dir.Path());
        EXPECT_EQ(log.WriteLog(4, "f.cpp", 1, "filtered at level 1"), 0);
        EXPECT_EQ(log.StopLog(), 1);
        EXPECT_EQ(log.StopLog(), 1);
    }
    EXPECT_TRUE(FileNames(dir.Path()).empty());
}

TEST_F(LogTest, RollsTakeNumbersUpToNineteenThenReplaceIt)
{
    // Rolled files are kept for this test (the size rule would sweep them).
    orv::CLogTestAccess::SetMaxTotalSize(m_log, 1L << 40);
    m_log.SetMaxFileSize(1); // every check rolls: one roll per 50 records
    const int total = 22 * 50 + 1;
    for (int i = 1; i <= total; ++i)
        ASSERT_EQ(m_log.WriteLog(2, "f.cpp", 1, "rec %d", i), 1);
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    m_log.StopLog();

    std::set<std::string> wantNames {"server2012-03-19.log"};
    for (int n = 1; n <= 19; ++n)
        wantNames.insert("server2012-03-19(" + std::to_string(n) + ").log");
    EXPECT_EQ(FileNames(m_dir.Path()), wantNames);

    // Roll n (n <= 19) holds records 50n-49 .. 50n; rolls 20 to 22 each replaced number 19.
    for (int n = 1; n <= 19; ++n) {
        int first = n < 19 ? 50 * n - 49 : 1051;
        std::vector<std::string> want;
        for (int i = first; i < first + 50; ++i)
            want.push_back("rec " + std::to_string(i));
        EXPECT_EQ(Bodies(ReadAll(m_dir.Path() + "server2012-03-19(" + std::to_string(n) + ").log")), want)
            << "roll " << n;
    }
    std::string tail;
    std::vector<std::string> last = Records(ReadAll(FileOf("2012-03-19")), &tail);
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(Body(last[0]), "rec 1101");
    EXPECT_EQ(tail, kExitText);
}

TEST_F(LogTest, DateSwitchesAtTheCheckAfterFiftyRecords)
{
    m_now = LocalTime(2012, 3, 19, 23, 59, 58);
    ASSERT_EQ(m_log.WriteLog(2, "f.cpp", 1, "r %d", 1), 1);
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    // The cleaner may delete yesterday's file once it is closed; keep it readable.
    std::ifstream oldDay(FileOf("2012-03-19"), std::ios::binary);
    ASSERT_TRUE(oldDay.is_open());

    m_now = LocalTime(2012, 3, 20, 0, 0, 5);
    for (int i = 2; i <= 10; ++i)
        ASSERT_EQ(m_log.WriteLog(2, "f.cpp", 1, "r %d", i), 1);
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    // Past midnight the cleaner sweeps yesterday, but the file still being written stays.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    struct stat st;
    EXPECT_EQ(::stat(FileOf("2012-03-19").c_str(), &st), 0) << "the open file was deleted";

    for (int i = 11; i <= 61; ++i)
        ASSERT_EQ(m_log.WriteLog(2, "f.cpp", 1, "r %d", i), 1);
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    m_log.StopLog();

    std::string oldContent((std::istreambuf_iterator<char>(oldDay)), std::istreambuf_iterator<char>());
    std::string tail;
    std::vector<std::string> oldRecords = Records(oldContent, &tail);
    ASSERT_EQ(oldRecords.size(), 50u);
    EXPECT_EQ(tail, "");
    for (int i = 1; i <= 50; ++i)
        EXPECT_EQ(Body(oldRecords[i - 1]), "r " + std::to_string(i));
    EXPECT_EQ(oldRecords[49].substr(0, 19), "2012-03-20 00-00-05") << "stamped with its own time";

    std::vector<std::string> newRecords = Records(ReadAll(FileOf("2012-03-20")), &tail);
    std::vector<std::string> want;
    for (int i = 51; i <= 61; ++i)
        want.push_back("r " + std::to_string(i));
    std::vector<std::string> got;
    for (const std::string& r : newRecords)
        got.push_back(Body(r));
    EXPECT_EQ(got, want);
    EXPECT_EQ(tail, kExitText);
    EXPECT_EQ(m_log.CurrentFilePath(), FileOf("2012-03-20"));
}

TEST(LogCleaner, DeletesTheLastEightDaysAndEverythingButTodayPastTheSizeLimit)
{
    // Today is 2012-03-19; the log's own file of today is server2012-03-19.log.
    const std::vector<std::string> seeded {
        "server2012-03-18.log", "server2012-03-18(1).log", "server2012-03-11(3).log", "server2012-03-10.log",
        "server2012-03-19(1).log", "serverX.log", "server2012-03-18.txt", "other2012-03-18.log",
    };
    const std::set<std::string> neverTouched {"server2012-03-18.txt", "other2012-03-18.log",
                                              "server2012-03-19.log"};
    struct Case {
        const char* what;
        size_t oldFileSize; // size of server2012-03-10.log
        std::set<std::string> survivors;
    } cases[] = {
        {"under 2048 bytes in all", 10,
         {"server2012-03-10.log", "server2012-03-19(1).log", "serverX.log", "server2012-03-18.txt",
          "other2012-03-18.log", "server2012-03-19.log"}},
        {"over 2048 bytes in all", 3000, neverTouched},
    };
    for (const Case& c : cases) {
        TempDir dir("orv_log", kLogDir);
        ASSERT_FALSE(dir.Path().empty());
        for (const std::string& name : seeded)
            WriteFile(dir.Path() + name, name == "server2012-03-10.log" ? c.oldFileSize : 10);
        CLog log;
        log.SetLogDir(dir.Path());
        log.SetLogName("server");
        log.SetClock([] { return LocalTime(2012, 3, 19, 12, 0, 0); });
        ASSERT_EQ(log.WriteLog(1, "f.cpp", 1, "start"), 1);
        // The cleaner's first sweep follows the first open; stopping lets it finish.
        ASSERT_TRUE(WaitFor([&] { return FileNames(dir.Path()).count("server2012-03-18.log") == 0; }))
            << c.what;
        log.StopLog();
        EXPECT_EQ(FileNames(dir.Path()), c.survivors) << c.what;
    }
}

TEST_F(LogTest, ManyThreadsLoseNothingAndKeepTheirOrder)
{
    const int threads = 8, each = 2000;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int i = 0; i < each; ++i)
                m_log.WriteLog(2, "f.cpp", 1, "t%d n%d", t, i);
        });
    for (std::thread& th : pool)
        th.join();
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    m_log.StopLog();

    std::vector<int> next(threads, 0);
    int lines = 0;
    for (const std::string& body : Bodies(ReadAll(FileOf("2012-03-19")))) {
        int t = -1, n = -1;
        ASSERT_EQ(std::sscanf(body.c_str(), "t%d n%d", &t, &n), 2) << body;
        ASSERT_TRUE(t >= 0 && t < threads);
        EXPECT_EQ(n, next[t]) << "thread " << t;
        next[t] = n + 1;
        ++lines;
    }
    EXPECT_EQ(lines, threads * each);
}

TEST(LogStop, RecordsQueuedBeforeTheStopStillReachTheFile)
{
    TempDir dir("orv_log", kLogDir);
    CLog log;
    log.SetLogDir(dir.Path());
    log.SetLogName("svc");
    log.SetLogLevel(2);
    for (int i = 0; i < 3000; ++i)
        log.WriteLog(2, "f.cpp", 1, "n%d", i);
    log.StopLog();
    std::string path = log.CurrentFilePath();
    ASSERT_FALSE(path.empty());
    std::string tail;
    EXPECT_EQ(Records(ReadAll(path), &tail).size(), 3000u);
    EXPECT_EQ(tail, kExitText);
    EXPECT_EQ(path.rfind(dir.Path() + "svc", 0), 0u);
}

// The seam the service tests use between one service object and the next:
// after a restart the log takes records again and opens its file anew in
// the folder set since, whether it was stopped or still running.
TEST_F(LogTest, RestartLogsAgainInTheFolderSetSince)
{
    for (const bool stoppedFirst : {true, false}) {
        SCOPED_TRACE(stoppedFirst ? "stopped first" : "still running");
        TempDir first("orv_log", kLogDir), second("orv_log", kLogDir);
        m_log.SetLogDir(first.Path());
        ASSERT_EQ(m_log.RestartLog(), 1);
        ASSERT_EQ(m_log.WriteLog(1, "f.cpp", 1, "before"), 1);
        ASSERT_TRUE(WaitFor([&] { return Drained() && !m_log.CurrentFilePath().empty(); }));
        if (stoppedFirst) {
            ASSERT_EQ(m_log.StopLog(), 1);
            EXPECT_EQ(m_log.WriteLog(1, "f.cpp", 2, "while stopped"), 0);
        }
        EXPECT_EQ(m_log.RestartLog(), 1);
        m_log.SetLogDir(second.Path());
        // Level, name and clock are kept: a DEBUG record lands in the same day's file.
        EXPECT_EQ(m_log.WriteLog(4, "f.cpp", 3, "after"), 1);
        ASSERT_TRUE(WaitFor([&] { return Drained(); }));
        EXPECT_EQ(m_log.CurrentFilePath(), second.Path() + "server2012-03-19.log");
        EXPECT_EQ(m_log.StopLog(), 1);

        std::string tail;
        const std::string firstFile = ReadAll(first.Path() + "server2012-03-19.log");
        EXPECT_EQ(Bodies(firstFile), std::vector<std::string>{"before"});
        Records(firstFile, &tail);
        EXPECT_EQ(tail, kExitText);
        const std::string secondFile = ReadAll(second.Path() + "server2012-03-19.log");
        EXPECT_EQ(Bodies(secondFile), std::vector<std::string>{"after"});
        Records(secondFile, &tail);
        EXPECT_EQ(tail, kExitText);
    }
}

} // namespace

namespace {

// Run in a child copy of this test program: the program's own log, a record,
// and a static object that logs from its destructor after the log has stopped.
struct LateLogger {
    std::string m_strOut;
    ~LateLogger()
    {
        int queued = ORV_LOG(1, "after the stop");
        if (std::FILE* f = std::fopen(m_strOut.c_str(), "w")) {
            std::fprintf(f, "%d", queued);
            std::fclose(f);
        }
    }
};

} // namespace

TEST(LogProgramObject, StopsAtExitAndRefusesLaterRecords)
{
    if (const char* childDir = std::getenv("ORV_LOG_EXIT_CHILD")) {
        static LateLogger late; // made before the log, so it goes after the log's stop
        late.m_strOut = std::string(childDir) + "late.txt";
        orv::Log().SetLogDir(childDir);
        orv::Log().SetLogName("exit");
        orv::Log().SetLogLevel(2);
        ORV_LOG(2, "last words %d", 7);
        std::exit(0);
    }
    TempDir dir("orv_log", kLogDir);
    ASSERT_FALSE(dir.Path().empty());
    std::string cmd = "ORV_LOG_EXIT_CHILD='" + dir.Path() + "' /proc/" + std::to_string(::getpid()) +
                      "/exe --gtest_filter=LogProgramObject.StopsAtExitAndRefusesLaterRecords >/dev/null 2>&1";
    int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    std::vector<std::string> logs;
    for (const std::string& name : FileNames(dir.Path()))
        if (name.rfind("exit", 0) == 0)
            logs.push_back(name);
    ASSERT_EQ(logs.size(), 1u);
    std::string tail;
    std::vector<std::string> records = Records(ReadAll(dir.Path() + logs[0]), &tail);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Body(records[0]), "last words 7");
    EXPECT_EQ(tail, kExitText);
    EXPECT_EQ(ReadAll(dir.Path() + "late.txt"), "0");
}

// The video library's log marks every file its writer opens with the version
// line, and records a failed rename of a full file.
TEST_F(LogTest, OpenBannerStartsFilesTheWriterOpensButNotARoll)
{
    const std::string banner = platform::GBK("软件版本:2012-03-19\n");
    orv::CLogTestAccess::SetMaxTotalSize(m_log, 1L << 40); // keep the rolled file
    m_log.SetOpenBanner(banner);
    m_log.SetMaxFileSize(1); // the check after 50 records rolls
    for (int i = 1; i <= 51; ++i)
        ASSERT_EQ(m_log.WriteLog(2, "f.cpp", 1, "rec %d", i), 1);
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    m_log.StopLog();
    const std::string firstLine = banner.substr(0, banner.size() - 1) + "\r\n";
    const std::string rolled = ReadAll(m_dir.Path() + "server2012-03-19(1).log");
    EXPECT_EQ(rolled.substr(0, firstLine.size()), firstLine);
    const std::string current = ReadAll(FileOf("2012-03-19"));
    EXPECT_EQ(current.find(firstLine), std::string::npos);
    EXPECT_EQ(Bodies(current), std::vector<std::string> {"rec 51"});
}

TEST_F(LogTest, FailedRenameOfAFullFileIsRecorded)
{
    orv::CLogTestAccess::SetMaxTotalSize(m_log, 1L << 40);
    m_log.SetRenameFailureText("Rename Except.");
    m_log.SetMaxFileSize(1);
    // Every roll name is taken by a folder: the rename cannot succeed.
    for (int n = 1; n <= 19; ++n)
        fs::create_directory(m_dir.Path() + "server2012-03-19(" + std::to_string(n) + ").log");
    for (int i = 1; i <= 51; ++i)
        ASSERT_EQ(m_log.WriteLog(2, "f.cpp", 1, "rec %d", i), 1);
    ASSERT_TRUE(WaitFor([&] { return Drained(); }));
    m_log.StopLog();
    const std::vector<std::string> bodies = Bodies(ReadAll(FileOf("2012-03-19")));
    EXPECT_NE(std::find(bodies.begin(), bodies.end(), "Rename Except."), bodies.end());
}
