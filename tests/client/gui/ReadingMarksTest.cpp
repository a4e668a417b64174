// What stands out in the main window: abnormal states in the alarm colour
// with the title's warning sign, stale readings after a failed query with
// the failure under them, and the retry that brings them back.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QLabel>
#include <QRegularExpression>

#include "GuiSupport.h"
#include "TestSupport.h"
#include "common/msg/Messages.h"
#include "tests/support/QueryReplies.h"

using namespace orv::client;
using clienttest::FakeServer;
using guitest::BoxRecorder;
using guitest::Button;
using guitest::Edit;
using guitest::LogIn;
using guitest::kNever;

namespace {
// The fields that show readings. The set-points 1008 and 1009 and the telephone 1012 are left out
// because they are not marked.
const int kReadings[] = {1002, 1003, 1004, 1015, 1005, 1011, 1010, 1017, 1018, 1019};

// A full reply in which only the four values that can raise an alarm vary. The rest is fixed,
// among them 55 for field 1005 and the temperature set-point of 25.
std::vector<uint8_t> Reply(uint8_t mainTemp, uint8_t status15, uint8_t door, uint8_t damper)
{
    const std::vector<orv::msg::ReplyItem> items = {
        {4, {18}}, {7, {22}}, {8, {8}}, {0, {55}}, {2, {mainTemp}}, {14, {30}}, {15, {status15}}, {16, {door}},
        {26, {damper}}, {10, {3}}, {11, {0}}, {12, {25}}, {13, {60}}, {22, {0x13, 0x80, 0x01, 0x38, 0x00, 0x0F, 0x00}},
    };
    return orvtest::WholeQueryReply(items);
}

QString Description(QWidget* w)
{
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    return a ? a->text(QAccessible::Description) : QString();
}

// All three signs are required together: dark red base, white text and the word in the accessible
// description, which tells those who cannot see the colour.
bool Alarmed(QLineEdit* field)
{
    return field->palette().color(QPalette::Base) == QColor(0xC0, 0, 0) &&
           field->palette().color(QPalette::Text) == QColor(Qt::white) && Description(field).contains(QStringLiteral("告警"));
}

class ReadingMarks : public ::testing::Test {
protected:
    // The members exist before SetUp runs, so the server's port is already known when the file is
    // written.
    void SetUp() override { guitest::WriteConfig(m_dir.Path(), guitest::ServerIni(m_server.Port())); }
    void Query(CClientDlg* dlg)
    {
        Button(dlg, 1000)->click();
        // A failed ASSERT leaves this helper only; the calling test goes on and its own checks
        // then report the state.
        ASSERT_TRUE(guitest::WaitUntil([&] { return !dlg->WorkerRunning(); }));
    }
    QString Status(CClientDlg* dlg) { return dlg->findChild<QLabel*>(QStringLiteral("lastQuery"))->text(); }

    orvtest::TempDir m_dir;
    // The plain acknowledgement answers the login. ReplyTo then sets the answer for queries alone.
    FakeServer m_server {FakeServer::Mode::Reply, orv::msg::BuildAck(0)};
    BoxRecorder m_boxes;
};

TEST_F(ReadingMarks, AbnormalStatesStandOutInTheAlarmColour)
{
    auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    const QString title = QStringLiteral("Orvelle客户端 V1.3.0");
    // Power cut, door and damper open, main temperature 31 against a set-point of 25.
    m_server.ReplyTo(orv::msg::REQ_QUERY_PARAM, Reply(31, 0x00, 0x20, 0x40));
    Query(dlg.get());
    for (int id : kReadings) {
        // The four fields whose values Reply() takes as arguments; the other six must stay
        // unmarked in the same window.
        const bool abnormal = id == 1004 || id == 1017 || id == 1018 || id == 1019;
        EXPECT_EQ(Alarmed(Edit(dlg.get(), id)), abnormal) << id;
    }
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("⚠ ") + title);
    guitest::Screenshot(dlg.get(), QStringLiteral("main-window-alarm"));

    // All well again: the colours and the sign go.
    m_server.ReplyTo(orv::msg::REQ_QUERY_PARAM, Reply(30, 0x10, 0, 0));
    // A main temperature of 30 counts as normal where 31 did not, which pins the limit from both
    // sides. The descriptions must be empty again too, not just the colours.
    Query(dlg.get());
    for (int id : kReadings) {
        EXPECT_FALSE(Alarmed(Edit(dlg.get(), id))) << id;
        EXPECT_TRUE(Description(Edit(dlg.get(), id)).isEmpty()) << id;
    }
    EXPECT_EQ(dlg->windowTitle(), title);
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
}

TEST_F(ReadingMarks, AFailedPeriodicQueryMarksTheReadingsStaleAndIsRetriedSoon)
{
    m_server.ReplyTo(orv::msg::REQ_QUERY_PARAM, Reply(24, 0x10, 0, 0));
    auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    Query(dlg.get());
    const QString good = Status(dlg.get());
    // A good status is a single line. The line break is what tells a failure later in this test,
    // so it must be absent here.
    ASSERT_FALSE(good.contains(QLatin1Char('\n')));

    // The service goes away: a periodic round fails, no box, the readings
    // keep their values marked as old, the failure under them.
    m_server.SwitchMode(FakeServer::Mode::CloseAfterRead);
    const int before = m_server.Connections();
    // A period of 100 ms to fail quickly, and a retry after 400 ms, which leaves time to switch
    // the period off before the retry comes.
    dlg->SetTimerIntervals(kNever, 100, 400);
    ASSERT_TRUE(guitest::WaitUntil([&] { return Status(dlg.get()).contains(QStringLiteral("查询失败 ")); }, 5000));
    dlg->SetTimerIntervals(kNever, kNever, 400); // from here only the retry queries
    const int afterFailure = m_server.Connections();
    // Exactly one round has failed, so the one connection counted after recovery can be put down
    // to the retry.
    EXPECT_EQ(afterFailure - before, 1);
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
    const QStringList lines = Status(dlg.get()).split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], good) << "the last good query stays named";
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^查询失败 \\d\\d:\\d\\d:\\d\\d: .+$")).match(lines[1]).hasMatch())
        << lines[1].toStdString();
    for (int id : kReadings) {
        QLineEdit* field = Edit(dlg.get(), id);
        EXPECT_FALSE(field->text().isEmpty()) << id;
        EXPECT_TRUE(field->font().italic()) << id;
        // Stale text must differ from the normal text colour; which colour it takes is left open.
        EXPECT_NE(field->palette().color(QPalette::Text), QApplication::palette().color(QPalette::Text)) << id;
    }
    EXPECT_EQ(Edit(dlg.get(), 1005)->text(), QStringLiteral("55"));
    guitest::Screenshot(dlg.get(), QStringLiteral("main-window-stale"));

    // The service comes back: the retry, without a manual query, clears it all.
    m_server.SwitchMode(FakeServer::Mode::Reply);
    ASSERT_TRUE(guitest::WaitUntil([&] { return !Status(dlg.get()).contains(QLatin1Char('\n')); }, 5000));
    // A single retry was enough, and with the period off nothing else can have queried.
    EXPECT_EQ(m_server.Connections() - afterFailure, 1);
    for (int id : kReadings)
        EXPECT_FALSE(Edit(dlg.get(), id)->font().italic()) << id;
}

TEST_F(ReadingMarks, AFailedRetryWaitsForTheRegularPeriod)
{
    auto dlg = LogIn(m_dir.Path(), {}, kNever, kNever);
    ASSERT_TRUE(dlg);
    m_server.SwitchMode(FakeServer::Mode::CloseAfterRead);
    dlg->SetTimerIntervals(kNever, 100, 200);
    ASSERT_TRUE(guitest::WaitUntil([&] { return m_server.Connections() >= 2; }, 5000)); // login and one round
    // With the period off, further connections can come from the retry alone.
    dlg->SetTimerIntervals(kNever, kNever, 200);
    const int afterRound = m_server.Connections();
    // Long enough for about six retries at 200 ms, so a retry that kept starting itself again
    // would show in the count.
    guitest::WaitUntil([] { return false; }, 1200);
    EXPECT_EQ(m_server.Connections() - afterRound, 1) << "one retry, then the period again";
    EXPECT_TRUE(m_boxes.calls.empty()) << m_boxes.Last().toStdString();
}

} // namespace
