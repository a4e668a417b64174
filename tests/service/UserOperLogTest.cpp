// The user operation record "UserOper.log": appends, the header count and
// the retention passes, on a service object that is not running.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "tests/support/LocalTime.h"
#include "tests/support/LogFiles.h"
#include "tests/support/OperRecords.h"
#include "tests/support/ServiceConfig.h"
#include "tests/support/ServiceRig.h"

namespace {

using orvtest::OperHeader;
using orvtest::OperTexts;
using orvtest::ReadAll;

// Literals in this test are UTF-8 while the record file holds GBK, so expected texts pass through
// here before bytes are compared.
std::string G(const char* utf8)
{
    return platform::Utf8ToGbk(utf8);
}

using orvtest::LocalTime;

// A service object on a temporary program folder, with a clock of its own.
class OperLog {
public:
    // The configuration has to be on disk before Restart makes the service on this folder.
    // `recordIni` carries the retention settings; LoadRecordConfig is called by the tests
    // themselves.
    explicit OperLog(const std::string& recordIni = "")
    {
        orvtest::ServiceConfig config;
        config.ports = {m_dir.File("none")};
        config.extra = recordIni;
        orvtest::WriteServiceConfig(m_dir.Path(), config);
        Restart();
    }

    // A new service object on the folder, as after a restart.
    void Restart()
    {
        // The old object is destroyed before the new one is made, so two services never work on
        // the folder at once. The clock has to be set again, because it belongs to the object.
        m_svc.reset();
        m_svc = orvtest::MakeService(m_dir.Path());
        m_svc->SetClock([this] { return m_now.load(); });
    }

    // Builds the 70-byte record with the text at byte 25. At most 44 bytes are copied, up to byte
    // 68, so the last byte stays zero and a longer text is cut. The first 25 bytes are left zero;
    // the time seen in the file comes from the service's clock. Returns 1 when the record was
    // written and 0 when it was dropped.
    int Append(const std::string& gbkText)
    {
        uint8_t record[70] = {};
        std::memcpy(record + 25, gbkText.data(), std::min<size_t>(gbkText.size(), 44));
        return m_svc->WriteOperatorLog(record);
    }
    std::string Path() const { return m_dir.File("data/log/UserOper.log"); }
    std::string CopyPath() const { return m_dir.File("data/log/UserOper1.log"); }
    std::string LogFolder() const { return m_dir.File("data/log"); }
    std::string File() const { return ReadAll(Path()); }

    // The time the service's clock tells from now on.
    void SetNow(std::time_t now) { m_now = now; }
    orv::CWatchService* Service() const { return m_svc.get(); }

private:
    // The order of the members matters: they are destroyed from the last to the first, so the
    // service goes before the clock it reads and the folder it writes to.
    orvtest::TempDir m_dir;
    // Atomic because the service's clock function may be called from another thread than the one
    // that calls SetNow.
    std::atomic<std::time_t> m_now{LocalTime(2013, 5, 20)};
    std::unique_ptr<orv::CWatchService> m_svc;
};

// Pins the file layout byte by byte. The header takes 23 bytes: 11 of GBK text, the count
// right-aligned in 10, and CR LF. A record takes 72: 20 for the time with its blank, 5 zero bytes,
// 45 for the text padded with zeros, and CR LF. Together that is 95.
TEST(UserOperLogTest, FirstAppendCreatesHeaderAndOneRecord)
{
    OperLog log;
    log.SetNow(LocalTime(2013, 5, 20, 8, 9, 10));
    ASSERT_EQ(log.Append(G("用户1登录系统")), 1);
    const std::string file = log.File();
    ASSERT_EQ(file.size(), 95u);
    EXPECT_EQ(file.substr(0, 23), G("记录总条数:") + "         1\r\n");
    EXPECT_EQ(file.substr(23, 20), "2013-05-20 08:09:10 ");
    EXPECT_EQ(file.substr(43, 5), std::string(5, '\0'));
    const std::string text = G("用户1登录系统");
    EXPECT_EQ(file.substr(48, text.size()), text);
    EXPECT_EQ(file.substr(48 + text.size(), 45 - text.size()), std::string(45 - text.size(), '\0'));
    EXPECT_EQ(file.substr(93), "\r\n");
    EXPECT_EQ(log.Service()->OperatorRecordCount(), 1u);
}

// The count is kept both in memory and in the header, and the two have to agree after each append.
TEST(UserOperLogTest, HeaderCountsEveryAppendAndIsReadBackByANewObject)
{
    OperLog log;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(log.Append("r" + std::to_string(i)), 1);
    std::string file = log.File();
    // Three records give 23 + 216 = 239 bytes; the header is rewritten in place and not added
    // again.
    EXPECT_EQ(file.size(), 23u + 3 * 72);
    EXPECT_EQ(file.substr(0, 23), G("记录总条数:") + "         3\r\n");
    EXPECT_EQ(log.Service()->OperatorRecordCount(), 3u);

    // A restarted service counts on from the header.
    log.Restart();
    // A new object knows nothing of the file until LoadOperatorLogCount reads the header. Without
    // that call the next append would not continue from 3.
    EXPECT_EQ(log.Service()->OperatorRecordCount(), 0u);
    log.Service()->LoadOperatorLogCount();
    EXPECT_EQ(log.Service()->OperatorRecordCount(), 3u);
    ASSERT_EQ(log.Append("r3"), 1);
    file = log.File();
    EXPECT_EQ(file.substr(0, 23), OperHeader(4));
    EXPECT_EQ(OperTexts(log.Path()), (std::vector<std::string>{"r0", "r1", "r2", "r3"}));
}

// Which updates leave a record, and with what text. Telephone digits are packed two to a byte,
// high half first, and a half of F ends the number: 12 3F 45 gives 123, and the 45 after the F is
// ignored.
TEST(UserOperLogTest, RecordTextsOfUpdateItems)
{
    OperLog log;
    const std::vector<uint8_t> ff7(7, 0xFF);
    // `data` is the raw value of the update; `op` and `target` are the user numbers that appear in
    // the text. Temperatures are read as unsigned bytes, so F6 is written as 246 and not as -10.
    struct Case {
        uint32_t type;
        uint32_t index;
        std::vector<uint8_t> data;
        int op;
        int target;
        const char* text; // nullptr: no record
    } cases[] = {
        {1, 18, {25}, 1, 1, "用户1修改机房设定温度:25℃"},
        {1, 18, {0xF6}, 1, 1, "用户1修改机房设定温度:246℃"},
        {1, 20, {60}, 2, 2, "用户2机房设定湿度:60%"},
        {6, 24, ff7, 0, 3, "用户0删除用户3"},
        {5, 24, {0x13, 0x51, 0x11, 0x12, 0x22, 0x2F}, 0, 4, "用户0添加用户4"},
        {1, 24, {0x13, 0x80, 0x01, 0x38, 0x00, 0x0F}, 0, 1, "用户0修改用户1的电话号码:13800138000"},
        {1, 24, {0x12, 0x34, 0xFF, 0x00}, 0, 1, "用户0修改用户1的电话号码:1234"},
        {1, 24, {0x12, 0x3F, 0x45}, 0, 1, "用户0修改用户1的电话号码:123"},
        // Digit values 10 to 14 are written as numbers.
        {1, 24, {0x1A, 0xBF}, 0, 1, "用户0修改用户1的电话号码:11011"},
        {1, 19, {0x25}, 1, 1, nullptr},
        {1, 21, {0x60}, 1, 1, nullptr},
        {5, 25, {0x12, 0x34, 0x56}, 0, 4, nullptr},
    };
    // All cases write to one file, so the expected list grows along with it. A case without a
    // record must leave the list as it was.
    std::vector<std::string> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "no record");
        log.Service()->RecordUpdateOperation(c.type, c.data.data(), c.index, c.op, c.target, static_cast<int>(c.data.size()));
        if (c.text != nullptr)
            expected.push_back(G(c.text));
        EXPECT_EQ(OperTexts(log.Path()), expected);
    }
}

// The count limit has a slack of 1000, so the file is not rewritten at each pass: with a limit of
// 10 nothing happens up to 1009 records, and at 1010 only the newest 10 are kept.
TEST(UserOperLogTest, CountModeTrimsOnlyAtLimitPlusThousand)
{
    OperLog log("[RecordMode]\nrecordmode=2\n[RecordCount]\nrecordcount=10\n");
    // One record short of the trimming point, so the pass below must leave the file byte for byte
    // the same.
    for (int i = 0; i < 1009; ++i)
        ASSERT_EQ(log.Append("r" + std::to_string(i)), 1);
    const std::string before = log.File();
    // LoadRecordConfig reads the settings and also runs a retention pass, which is why the file
    // can change by this call alone.
    log.Service()->LoadRecordConfig();
    EXPECT_EQ(log.Service()->RecordMode(), 2);
    EXPECT_EQ(log.Service()->RecordLimit(), 10);
    EXPECT_EQ(log.File(), before);

    ASSERT_EQ(log.Append("r1009"), 1);
    const std::string full = log.File();
    log.Service()->LoadRecordConfig();
    const std::string after = log.File();
    // The first 1000 records go: 23 + 1000 * 72 = 72023 is the offset of r1000, and all bytes from
    // there on are kept behind a new header.
    EXPECT_EQ(after, OperHeader(10) + full.substr(23 + 1000 * 72));
    EXPECT_EQ(log.Service()->OperatorRecordCount(), 10u);
    EXPECT_EQ(OperTexts(log.Path()).front(), "r1000");
    // The pass works through a second file, which must not be left behind.
    EXPECT_FALSE(std::filesystem::exists(log.CopyPath()));
    // Appends go on from the trimmed count.
    ASSERT_EQ(log.Append("r1010"), 1);
    EXPECT_EQ(log.File().substr(0, 23), OperHeader(11));
}

struct Date {
    int y, m, d;
};

// The cutoff is today's date moved back by `timelen` months, and a record of the cutoff day itself
// is kept. From 2013-05-20 with 1 month it is 2013-04-20; from 2013-01-20 with 13 months it is
// 2011-12-20, which crosses two year ends.
TEST(UserOperLogTest, AgeModeKeepsRecordsFromTheCutoffOn)
{
    struct Case {
        const char* name;
        Date today;
        int timelen;
        std::vector<Date> records;
        // Index of the oldest record that survives. The records of a case are in order of time, so
        // everything before it is expired.
        size_t firstKept; // records.size(): all expired
    } cases[] = {
        {"same year", {2013, 5, 20}, 1, {{2013, 3, 1}, {2013, 4, 19}, {2013, 4, 20}, {2013, 4, 21}, {2013, 5, 20}}, 2},
        {"january, one month", {2013, 1, 20}, 1, {{2012, 12, 19}, {2012, 12, 20}, {2013, 1, 1}}, 1},
        {"thirteen months", {2013, 1, 20}, 13, {{2011, 11, 30}, {2011, 12, 19}, {2011, 12, 20}, {2012, 12, 19}}, 2},
        {"twenty-five months", {2013, 1, 20}, 25, {{2010, 12, 19}, {2010, 12, 20}}, 1},
        {"month equal to timelen", {2013, 3, 15}, 3, {{2012, 12, 14}, {2012, 12, 15}}, 1},
        {"twelve months", {2013, 5, 20}, 12, {{2012, 5, 19}, {2012, 5, 20}}, 1},
        {"all expired", {2013, 5, 20}, 1, {{2013, 1, 1}, {2013, 2, 1}}, 2},
        {"none expired", {2013, 5, 20}, 1, {{2013, 4, 20}, {2013, 5, 1}}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OperLog log("[RecordMode]\nrecordmode=1\n[TimeLen]\ntimelen=" + std::to_string(c.timelen) + "\n");
        for (const Date& d : c.records) {
            // The clock is set to the date of each record before its append, as the stamp is taken
            // from the clock. It is moved on to `today` only for the pass.
            log.SetNow(LocalTime(d.y, d.m, d.d));
            ASSERT_EQ(log.Append(G("用户0查询参数信息")), 1);
        }
        const std::string before = log.File();
        log.SetNow(LocalTime(c.today.y, c.today.m, c.today.d));
        log.Service()->LoadRecordConfig();
        const size_t kept = c.records.size() - c.firstKept;
        // With nothing expired the whole file must be unchanged. Otherwise the kept part is cut
        // out by offset: for firstKept 2 it starts at 23 + 144 = 167.
        if (c.firstKept == 0)
            EXPECT_EQ(log.File(), before);
        else
            EXPECT_EQ(log.File(), OperHeader(static_cast<unsigned>(kept)) + before.substr(23 + 72 * c.firstKept));
        EXPECT_EQ(log.Service()->OperatorRecordCount(), kept);
    }
}

// A pass has to move records as bytes, because they hold zero bytes between the time and the text;
// handled as a C string, a record would end after its time.
TEST(UserOperLogTest, TelephoneRecordIsCopiedByteForByte)
{
    OperLog log("[RecordMode]\nrecordmode=1\n[TimeLen]\ntimelen=1\n");
    log.SetNow(LocalTime(2013, 1, 2));
    ASSERT_EQ(log.Append("expired"), 1);
    log.SetNow(LocalTime(2013, 5, 19, 23, 59, 58));
    // Seven bytes without an F give the full 14 digits, the longest number in these tests.
    const uint8_t tel[] = {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x34};
    log.Service()->RecordUpdateOperation(1, tel, 24, 0, 2, 7);
    const std::string before = log.File();
    ASSERT_EQ(before.size(), 23u + 2 * 72);
    const std::string record = before.substr(23 + 72);
    const std::string text = G("用户0修改用户2的电话号码:12345678901234");
    // The text is 25 bytes of GBK and 14 digits, 39 in all. The check guards the subtraction
    // below, which is unsigned and would wrap for a text longer than the field.
    ASSERT_LT(text.size(), 45u);
    EXPECT_EQ(record.substr(20, 5), std::string(5, '\0'));
    EXPECT_EQ(record.substr(25, 45), text + std::string(45 - text.size(), '\0'));

    log.SetNow(LocalTime(2013, 5, 20));
    log.Service()->LoadRecordConfig();
    EXPECT_EQ(log.File(), OperHeader(1) + record);
}

// A mode that is not known must cost no records: the pass returns 0, the file stays as it is, and
// appends go on.
TEST(UserOperLogTest, IllegalModeLogsAndKeepsTheFile)
{
    OperLog log("[RecordMode]\nrecordmode=3\n");
    for (int i = 0; i < 2; ++i)
        ASSERT_EQ(log.Append("r" + std::to_string(i)), 1);
    const std::string before = log.File();
    log.Service()->LoadRecordConfig();
    EXPECT_EQ(log.Service()->RecordMode(), 3);
    EXPECT_EQ(log.File(), before);
    EXPECT_EQ(log.Service()->UpdateOperatorLogFile(), 0);
    ASSERT_EQ(log.Append("r2"), 1);
    EXPECT_EQ(log.File().size(), before.size() + 72);
    EXPECT_TRUE(orvtest::WaitForLogText(log.LogFolder(), "Record Mode not Legal !"));
}

TEST(UserOperLogTest, UnopenableFileDropsAppendsAndReleasesTheLock)
{
    OperLog log;
    // A folder with the name of the record file makes each attempt to open it fail, whatever
    // rights the test runs with.
    std::filesystem::create_directories(log.Path());
    EXPECT_EQ(log.Append("lost"), 0);
    EXPECT_EQ(log.Service()->UpdateOperatorLogFile(), 0);
    std::filesystem::remove(log.Path());
    // This append follows two failed calls, so it also shows that neither of them kept the lock.
    // The lost record was not counted either: the header below says 1.
    ASSERT_EQ(log.Append("kept"), 1);
    EXPECT_EQ(OperTexts(log.Path()), std::vector<std::string>{"kept"});
    EXPECT_EQ(log.File().substr(0, 23), OperHeader(1));
    EXPECT_TRUE(orvtest::WaitForLogText(log.LogFolder(), "open UserOper.log Failed!"));
}

// Here the second file of the pass is blocked. The old file must not be touched until the copy has
// been made, or a failure would lose the records.
TEST(UserOperLogTest, FailedCopyKeepsTheFileAndLaterPassesGoThrough)
{
    OperLog log("[RecordMode]\nrecordmode=1\n[TimeLen]\ntimelen=1\n");
    log.SetNow(LocalTime(2013, 1, 2));
    ASSERT_EQ(log.Append("expired"), 1);
    log.SetNow(LocalTime(2013, 5, 20));
    ASSERT_EQ(log.Append("recent"), 1);
    const std::string before = log.File();
    std::filesystem::create_directories(log.CopyPath());
    log.Service()->LoadRecordConfig();
    EXPECT_EQ(log.Service()->UpdateOperatorLogFile(), 0);
    EXPECT_EQ(log.File(), before);
    ASSERT_EQ(log.Append("next"), 1);
    // The count is 3 because the expired record is still in the file after the failed passes.
    EXPECT_EQ(log.File().substr(0, 23), OperHeader(3));
    // Once the copy can be made the pass goes through.
    std::filesystem::remove(log.CopyPath());
    // The same object succeeds without a restart, and 1 is the result of a pass that went through.
    // Only "expired" is dropped; "next" was appended between the passes and must survive.
    EXPECT_EQ(log.Service()->UpdateOperatorLogFile(), 1);
    EXPECT_EQ(OperTexts(log.Path()), (std::vector<std::string>{"recent", "next"}));
    EXPECT_TRUE(orvtest::WaitForLogText(log.LogFolder(), "open new useroper.log failed!"));
}

// The blocked file makes the pass of the thread fail, and the log line is the sign that the pass
// was reached.
TEST(UserOperLogTest, ThreadLogsFailedPassesAndEndsOnStop)
{
    OperLog log;
    std::filesystem::create_directories(log.Path());
    orv::CWatchService* svc = log.Service();
    // The thread works on the raw pointer, so it must be joined before `log` goes out of scope and
    // destroys the service.
    std::thread thread([svc] { orv::CWatchService::OperatorLogThread(svc); });
    // The first pass comes after the thread's 10-second wait.
    const bool logged = orvtest::WaitForLogText(log.LogFolder(), "UpdateOperatorLogFile() Failed!", 20000);
    // The result of the wait is kept and checked only after the join; leaving the test earlier
    // would destroy a running std::thread, which ends the program.
    const auto stopAt = std::chrono::steady_clock::now();
    svc->Stop();
    thread.join();
    const auto waited = std::chrono::steady_clock::now() - stopAt;
    EXPECT_TRUE(logged);
    // Stop has to wake the thread from its 10-second wait, since sleeping it out could take far
    // longer than 3 seconds.
    EXPECT_LT(waited, std::chrono::seconds(3));
    EXPECT_EQ(orv::CWatchService::OperatorLogThread(nullptr), -1);
}

} // namespace
