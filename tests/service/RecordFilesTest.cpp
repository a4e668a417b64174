// The two record files under a full disk and with symbolic links planted
// where they belong: a record lands whole or not at all, the header of
// "UserOper.log" always counts the records in the file, and a link is never
// written through.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "tests/support/LocalTime.h"
#include "tests/support/LogFiles.h"
#include "tests/support/OperRecords.h"
#include "tests/support/ServiceFixture.h"
#include "tests/support/SmallTmpfs.h"

namespace {

namespace fs = std::filesystem;
using orvtest::LocalTime;
using orvtest::OperHeader;
using orvtest::OperTexts;
using orvtest::ReadAll;

// Runs the service on the controller simulator with a clock the tests set through m_now. The
// helpers append through svc, then read the files back as raw bytes.
class RecordFiles : public orvtest::ServiceOnSim {
protected:
    void SetUp() override
    {
        ServiceOnSim::SetUp();
        // The service's own log stays off the record folder, which the tests fill.
        orv::Log().RestartLog();
        orv::Log().SetLogDir(ServiceLog() + "/");
        // The lambda reads m_now at each call, so assigning m_now moves the service's time without
        // setting the clock again.
        svc->SetClock([this] { return m_now; });
    }

    // Puts data/log on a tmpfs of `bytes`; false (with the reason) when none can be mounted.
    bool RecordsOnSmallDisk(size_t bytes)
    {
        m_disk = std::make_unique<orvtest::SmallTmpfs>(bytes);
        if (m_disk->Path().empty())
            return false;
        fs::create_directories(dir.File("data"));
        // An existing folder would make the symlink call throw, so it goes first. The service then
        // reaches the small disk by its usual path.
        fs::remove_all(LogFolder());
        fs::create_directory_symlink(m_disk->Path(), LogFolder());
        return true;
    }
    void Fill(const std::string& name, size_t bytes) { std::ofstream(m_disk->File(name)) << std::string(bytes, 'f'); }
    void Free(const std::string& name) { fs::remove(m_disk->File(name)); }

    int Append(const std::string& text)
    {
        // A record is 70 bytes with its text from byte 25. Copying at most 44 bytes fills 25 to 68
        // and leaves byte 69 zero, so even a text cut at that length still ends in a zero.
        uint8_t record[70] = {};
        std::memcpy(record + 25, text.data(), std::min<size_t>(text.size(), 44));
        return svc->WriteOperatorLog(record);
    }

    std::string OperLog() const { return dir.File("data/log/UserOper.log"); }
    std::string ParamLog() const { return dir.File("data/log/QueryParam.log"); }
    std::string ServiceLog() const { return dir.File("servicelog"); }

    // The file holds the header and exactly `texts`, each record whole.
    void ExpectOperLogHolds(const std::vector<std::string>& texts)
    {
        const std::string file = ReadAll(OperLog());
        // Header of 23 bytes, then 72 per record: 70 and CR LF. Three records make 23 + 216 = 239.
        // ASSERT is needed, since the substr calls below throw when a short file puts their start
        // past its end.
        ASSERT_EQ(file.size(), 23 + 72 * texts.size());
        EXPECT_EQ(file.substr(0, 23), OperHeader(static_cast<unsigned>(texts.size())));
        for (size_t k = 0; k < texts.size(); ++k)
            EXPECT_EQ(file.substr(23 + 72 * k + 70, 2), "\r\n") << "record " << k;
        EXPECT_EQ(OperTexts(OperLog()), texts);
        EXPECT_EQ(svc->OperatorRecordCount(), texts.size());
    }

    // Every line of the parameter log is a whole poll line; returns how many.
    size_t WholeParamLines()
    {
        const std::string file = ReadAll(ParamLog());
        // The log is GBK, so the expected ending is converted before the comparison; a line
        // without it was not written to its end.
        const std::string tail = std::string(platform::GBK(",当前警告:")) + platform::GBK("正常");
        size_t lines = 0;
        size_t start = 0;
        // Each turn takes the text up to the next CR LF and moves start past it. At the end, start
        // equals the file size only if nothing follows the last line end; an empty file gives 0
        // lines.
        for (size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2, ++lines) {
            const std::string line = file.substr(start, end - start);
            // rfind from position 0 is a starts-with test. The fixed stamp holds only while m_now
            // keeps its initial value.
            EXPECT_EQ(line.rfind("2013-05-20 09:00:00 ", 0), 0u) << "line " << lines;
            EXPECT_GE(line.size(), tail.size());
            EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << "line " << lines;
        }
        EXPECT_EQ(start, file.size()) << "a cut line at the end";
        return lines;
    }

    std::time_t m_now = LocalTime(2013, 5, 20, 9, 0, 0);
    std::unique_ptr<orvtest::SmallTmpfs> m_disk;
};

TEST_F(RecordFiles, OperationRecordsOnAFullDiskStayWholeAndCounted)
{
    if (!RecordsOnSmallDisk(16 * 1024))
        GTEST_SKIP() << "no tmpfs to fill: " << m_disk->WhyNot();
    // Half the disk is taken, leaving at most 8192 bytes: the header and no more than 113 records
    // of 72 bytes.
    Fill("filler", 8 * 1024);
    std::vector<std::string> kept;
    int refused = 0;
    // Appending goes on after the first refusal, to show that repeated failures leave the file
    // whole too. 1000 records would need 72023 bytes, far more than the disk holds.
    for (int i = 0; i < 1000 && refused < 3; ++i) {
        const std::string text = "record " + std::to_string(i);
        if (Append(text) == 1)
            kept.push_back(text);
        else
            ++refused;
    }
    ASSERT_EQ(refused, 3) << "the disk never filled";
    ASSERT_GT(kept.size(), 10u);
    ExpectOperLogHolds(kept);

    // Room again: the next record follows the last whole one.
    Free("filler");
    ASSERT_EQ(Append("after"), 1);
    kept.push_back("after");
    ExpectOperLogHolds(kept);
    EXPECT_TRUE(orvtest::WaitForLogText(ServiceLog(), "write UserOper.log Failed"));
}

TEST_F(RecordFiles, ParameterLinesOnAFullDiskAreNeverCut)
{
    if (!RecordsOnSmallDisk(16 * 1024))
        GTEST_SKIP() << "no tmpfs to fill: " << m_disk->WhyNot();
    Fill("filler", 8 * 1024);
    size_t appended = 0;
    int refused = 0;
    for (int i = 0; i < 200 && refused < 2; ++i) {
        if (svc->QueryParamRound())
            ++appended;
        else
            ++refused;
    }
    ASSERT_EQ(refused, 2) << "the disk never filled";
    EXPECT_EQ(WholeParamLines(), appended);

    Free("filler");
    ASSERT_TRUE(svc->QueryParamRound());
    EXPECT_EQ(WholeParamLines(), appended + 1);
    EXPECT_TRUE(orvtest::WaitForLogText(ServiceLog(), "write QueryParam.log Failed!"));
}

TEST_F(RecordFiles, ARecordCutByAnEarlierCrashIsCutBackBeforeTheNextOne)
{
    ASSERT_EQ(Append("one"), 1);
    ASSERT_EQ(Append("two"), 1);
    {
        // The block closes the stream before the next append. 30 bytes are less than a record and
        // the header still says 2, so the file is 197 bytes long. It has to go back to 167 before
        // the third record brings it to 239.
        std::ofstream cut(OperLog(), std::ios::binary | std::ios::app);
        cut << std::string(30, 'x');
    }
    ASSERT_EQ(Append("three"), 1);
    ExpectOperLogHolds({"one", "two", "three"});
    EXPECT_TRUE(orvtest::WaitForLogText(ServiceLog(), "UserOper.log ended in a cut record"));
}

TEST_F(RecordFiles, ALineCutByAnEarlierCrashIsCutBackBeforeTheNextOne)
{
    // kept runs through the last CR LF. A CR alone ends no line, so the third case keeps nothing.
    struct Case {
        const char* name;
        std::string before; // the file as the crash left it
        std::string kept;   // what stays of it
    } cases[] = {
        {"a whole line, then a cut one", "2013-05-19 09:00:00 whole\r\n2013-05-19 09:01:00 cu", "2013-05-19 09:00:00 whole\r\n"},
        {"only a cut line", "2013-05-19 09:00:00 cu", ""},
        {"cut between CR and LF", "2013-05-19 09:00:00 whole\r", ""},
        {"whole lines only", "2013-05-19 09:00:00 whole\r\n", "2013-05-19 09:00:00 whole\r\n"},
    };
    // The same service meets all four files in turn, so the check for a cut line has to happen on
    // later appends too, not just the first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(LogFolder());
        std::ofstream(ParamLog(), std::ios::binary | std::ios::trunc) << c.before;
        ASSERT_TRUE(svc->QueryParamRound());
        const std::string file = ReadAll(ParamLog());
        ASSERT_EQ(file.substr(0, c.kept.size()), c.kept);
        const std::string added = file.substr(c.kept.size());
        EXPECT_EQ(added.rfind("2013-05-20 09:00:00 ", 0), 0u) << added;
        // The first CR LF sits at the very end, so exactly one line was added.
        EXPECT_EQ(added.find("\r\n"), added.size() - 2) << added;
    }
    EXPECT_TRUE(orvtest::WaitForLogText(ServiceLog(), "QueryParam.log ended in a cut line"));
}

// A link planted where a record file or its retention copy belongs.
TEST_F(RecordFiles, LinksWhereRecordsBelongAreLeftAlone)
{
    const std::string target = dir.File("target");
    struct Case {
        const char* link;
        const char* error;
    } cases[] = {
        {"UserOper.log", "UserOper.log is a symbolic link"},
        {"UserOper1.log", "UserOper1.log is a symbolic link"},
        {"QueryParam.log", "QueryParam.log is a symbolic link"},
        {"QueryParam1.log", "QueryParam1.log is a symbolic link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        // remove_all deletes a link itself and not what it points to, so each case starts with an
        // empty folder.
        fs::remove_all(LogFolder());
        fs::create_directories(LogFolder());
        { std::ofstream(target, std::ios::binary) << "precious"; }
        const std::string link = LogFolder() + "/" + c.link;
        ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);

        // Expired records and lines, so that a retention pass has a copy to make.
        m_now = LocalTime(2013, 3, 1, 9, 0, 0);
        // With the link on UserOper.log these appends would be refused. Otherwise the pass finds
        // one record to drop and one to keep.
        if (std::string(c.link) != "UserOper.log") {
            ASSERT_EQ(Append("expired"), 1);
            m_now = LocalTime(2013, 5, 20, 9, 0, 0);
            ASSERT_EQ(Append("recent"), 1);
        }
        // This stream would follow a link at QueryParam.log and overwrite the target itself.
        if (std::string(c.link) != "QueryParam.log")
            std::ofstream(ParamLog(), std::ios::binary) << "2013-03-01 09:00:00 old\r\n";
        // Needed for the case that skipped the appends, whose clock still stands in March.
        m_now = LocalTime(2013, 5, 20, 9, 0, 0);
        svc->ForgetQueryLogCutoff(); // the parameter log's pass runs once a day

        if (std::string(c.link) == "UserOper.log") {
            EXPECT_EQ(Append("dropped"), 0);
        }
        svc->UpdateOperatorLogFile();
        svc->QueryParamRound();

        EXPECT_EQ(ReadAll(target), "precious");
        EXPECT_TRUE(fs::is_symlink(link));
        // Renaming a planted copy over the record file would turn the record file into a link.
        if (std::string(c.link) != "UserOper.log") {
            EXPECT_FALSE(fs::is_symlink(OperLog()));
        }
        EXPECT_TRUE(orvtest::WaitForLogText(ServiceLog(), c.error));
    }
}

} // namespace
