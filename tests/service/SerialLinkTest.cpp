// The serial link against simulated controllers: the search, the exchange,
// what each line fault does to the port, and the locks.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "tests/support/LogFiles.h"
#include "tests/support/ServiceConfig.h"
#include "tests/support/ServiceFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using orvtest::ServiceOnSim;

// Runs the watch service against simulated controllers on temporary ports and judges it from three
// sides: what its calls return, what the simulator counted and what the log holds. Tests on the
// fixture use its ready-made `svc` and `port`, while the plain ones build their own folder, ports,
// configuration and service, in that order. An exchange on a closed port starts the search itself,
// so the probe counter tells whether a port was kept or searched for again. Faults are injected
// after a first good exchange where they must hit an exchange and not the probe.
class SerialLink : public ServiceOnSim {};

TEST_F(SerialLink, SearchAcceptsTheControllerAndKeepsThePortOpen)
{
    ASSERT_TRUE(svc->FindCom());
    EXPECT_TRUE(svc->ControllerPortOpen());
    EXPECT_EQ(svc->ControllerPortName(), port.Link());
    EXPECT_EQ(port.Sim().GetStats().probes, 1u);
}

TEST(SerialSearch, WrongProbeAnswerIsRejectedAndTheSearchGoesOn)
{
    orvtest::TempDir dir;
    orvtest::SimPort bad, good;
    ASSERT_TRUE(bad.Start(dir, "bad"));
    ASSERT_TRUE(good.Start(dir, "good"));
    // The fault is armed for more probes than the search should send, so asking the bad port again
    // would not let it pass. The count of 1 checked below shows that it is asked just once.
    bad.Sim().InjectFault(ctlsim::Fault::BadProbe, 10);
    // A path with nothing behind it comes first and is skipped as well.
    orvtest::ServiceConfig config;
    // The good port stands last, so the search reaches it only by getting past both kinds of
    // failure: a path that cannot be opened and a port that opens but answers wrongly.
    config.ports = {dir.File("missing"), bad.Link(), good.Link()};
    orvtest::WriteServiceConfig(dir.Path(), config);
    orv::CWatchService svc(dir.Path());
    orv::ServiceSettings settings;
    settings.link.nWriteAndReadInterval = 0;
    svc.ApplySettings(settings);

    ASSERT_TRUE(svc.FindCom());
    EXPECT_EQ(svc.ControllerPortName(), good.Link());
    EXPECT_EQ(bad.Sim().GetStats().probes, 1u);
    // The rejected port was closed: another program can take it.
    platform::CSerialPort again;
    EXPECT_TRUE(again.Open(bad.Link()));
}

// A port that cannot be opened is logged with its path and error once in a
// search that keeps failing, and again in the next search after a success.
TEST(SerialSearch, FailedOpenIsLoggedOncePerPortAndSearch)
{
    orvtest::TempDir dir;
    orvtest::SimPort good;
    ASSERT_TRUE(good.Start(dir, "good"));
    const std::string missing = dir.File("missing");
    orvtest::WriteServiceConfig(dir.Path(), {.ports = {missing}});
    orv::CWatchService svc(dir.Path());
    orv::ServiceSettings settings;
    settings.link.nWriteAndReadInterval = 0;
    svc.ApplySettings(settings);
    const std::string record = "CreateFile() Failed. " + missing + ": No such file or directory (errno 2)";
    // The log is written in order on a thread of its own: once a pass's last
    // record is there, so is everything before it.
    auto recordsOnceLogged = [&](const char* last, size_t count) {
        // Waits until `last` has been logged `count` times, then counts the open failures. Both
        // counts run over the whole log since the start of the test, so later calls must pass
        // running totals, not the number of new records.
        const std::string folder = dir.File("data/log");
        EXPECT_TRUE(orvtest::WaitFor(
            [&] { return orvtest::LogLinesWith(orvtest::LogText(folder), last).size() >= count; }, 8000));
        return orvtest::LogLinesWith(orvtest::LogText(folder), record).size();
    };

    for (int pass = 0; pass < 5; ++pass)
        EXPECT_FALSE(svc.FindCom());
    // Five failed searches leave five closing records but a single open failure, since nothing
    // succeeded in between.
    EXPECT_EQ(recordsOnceLogged("RegEnumValue() Failed!", 5), 1u);

    // The configuration is rewritten under the living service, and the next search must already
    // follow the new list. The missing path stays first so that it fails once more before the good
    // port is found.
    orvtest::WriteServiceConfig(dir.Path(), {.ports = {missing, good.Link()}});
    ASSERT_TRUE(svc.FindCom());
    EXPECT_EQ(recordsOnceLogged("FindCom() Success!", 1), 1u); // the same failure, in the same search
    svc.CloseCom();
    orvtest::WriteServiceConfig(dir.Path(), {.ports = {missing}});
    EXPECT_FALSE(svc.FindCom());
    // This is the sixth failed search in all, hence 6. The open failure now counts 2, because the
    // success in between allowed it to be logged again.
    EXPECT_EQ(recordsOnceLogged("RegEnumValue() Failed!", 6), 2u);
}

TEST(SerialSearch, NoPortAtAllFailsAtOnce)
{
    orvtest::TempDir dir;
    orvtest::WriteServiceConfig(dir.Path(), {});
    orv::CWatchService svc(dir.Path());
    const auto start = Clock::now();
    EXPECT_FALSE(svc.FindCom());
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
    uint8_t out = 0;
    // Index 0 with length 1 is a valid read in the other tests, so the refusal here comes from
    // having no port and not from the arguments.
    EXPECT_FALSE(svc.WriteAndReadFile(0, nullptr, 1, &out, 0, 0));
}

TEST_F(SerialLink, ExchangeFindsThePortByItselfAndCopiesTheAnswer)
{
    port.Sim().SetRegister(0x78, 57);
    port.Sim().Command("status 0x42");
    // Each byte of the record differs from the others (0x30 to 0x3F), so a read from a wrong
    // offset shows up as a wrong value.
    std::array<uint8_t, 16> user1;
    for (size_t i = 0; i < user1.size(); ++i)
        user1[i] = static_cast<uint8_t>(0x30 + i);
    port.Sim().SetUserRecord(1, user1);

    // Makes sure that the fixture has not opened the port already. Otherwise the next call would
    // not prove that an exchange searches by itself.
    ASSERT_FALSE(svc->ControllerPortOpen());
    uint8_t humidity = 0;
    ASSERT_TRUE(svc->WriteAndReadFile(0, nullptr, 1, &humidity, 0, 0));
    EXPECT_EQ(humidity, 57);
    EXPECT_TRUE(svc->ControllerPortOpen());

    // The status byte comes from answer byte 2.
    uint8_t status = 0;
    ASSERT_TRUE(svc->WriteAndReadFile(26, nullptr, 1, &status, 0, 0));
    EXPECT_EQ(status, 0x42);

    // Three bytes at offset 8 of user 1's telephone field (relative 3 + 8)
    // land at position 8 of the caller's buffer and nowhere else.
    uint8_t buffer[16];
    // 0xEE does not occur in the record, so a byte that was wrongly written cannot pass for an
    // untouched one.
    std::fill(std::begin(buffer), std::end(buffer), 0xEE);
    ASSERT_TRUE(svc->WriteAndReadFile(22, nullptr, 3, buffer, 1, 8));
    for (int i = 0; i < 16; ++i) {
        SCOPED_TRACE(i);
        // Position 8 must hold user1[11] = 0x3B, position 9 0x3C and position 10 0x3D. The offset
        // applies to both the record field and the caller's buffer.
        EXPECT_EQ(buffer[i], i >= 8 && i < 11 ? user1[3 + i] : 0xEE);
    }

    // A write reaches the controller and its AA comes back.
    const uint8_t temperature = 23;
    uint8_t ack = 0;
    ASSERT_TRUE(svc->WriteAndReadFile(18, &temperature, 1, &ack, 0, 0));
    EXPECT_EQ(ack, 0xAA);
    EXPECT_EQ(port.Sim().Register(0x6D), 23);
    // All four exchanges ran on the port found by the first one, so there was no second probe.
    EXPECT_EQ(port.Sim().GetStats().probes, 1u);
}

TEST_F(SerialLink, LengthsNoFrameCanCarryAreRefusedBeforeTheLine)
{
    const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    uint8_t out[16] = {};
    // The pairs sit on either side of each limit: 6 and 7 bytes for the status, 8 and 9 for a
    // read, 4 and 5 for a write. Index 26 is the last one accepted.
    const struct {
        const char* what;
        int index;
        int len;
        bool ok;
    } cases[] = {
        {"status read of 7", 26, 7, false},  {"status read of 6", 26, 6, true},
        {"read of 9", 0, 9, false},          {"read of 8", 22, 8, true},
        {"write of 5", 18, 5, false},        {"write of 4", 24, 4, true},
        {"password write of 5", 25, 5, false}, {"empty read", 0, 0, false},
        {"negative length", 2, -1, false},   {"index 27", 27, 1, false},
        {"negative index", -1, 1, false},
    };
    // Refusals must not even start a search for the closed port.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts with a closed port, which fixes the expected cost: two requests for an
        // accepted call and none for a refused one. With the port left open, an accepted call
        // would need no probe and the count would be off.
        svc->CloseCom();
        const uint64_t before = port.Sim().GetStats().requests;
        EXPECT_EQ(svc->WriteAndReadFile(c.index, data, c.len, out, 0, 0), c.ok ? orv::TRUE : orv::FALSE);
        const uint64_t after = port.Sim().GetStats().requests;
        if (c.ok) {
            EXPECT_EQ(after, before + 2); // the probe and the exchange
        } else {
            EXPECT_EQ(after, before);
        }
    }
    // Index and length are valid in these two calls, so the null pointer alone is the reason for
    // the refusal: the data of a write first, then the answer buffer of a read.
    EXPECT_FALSE(svc->WriteAndReadFile(18, nullptr, 1, out, 0, 0));
    EXPECT_FALSE(svc->WriteAndReadFile(0, nullptr, 1, nullptr, 0, 0));
}

TEST_F(SerialLink, ShortAnswerFailsAfterAboutThreeSecondsAndClosesThePort)
{
    uint8_t out = 0;
    // Opens the port first, so that the fault below hits an exchange and the time measured
    // contains no search.
    ASSERT_TRUE(svc->WriteAndReadFile(0, nullptr, 1, &out, 0, 0));
    port.Sim().InjectFault(ctlsim::Fault::ShortAnswer, 1);

    const auto start = Clock::now();
    EXPECT_FALSE(svc->WriteAndReadFile(0, nullptr, 1, &out, 0, 0));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // The lower limit proves that the service waited for the rest of the answer, and the wide
    // upper one leaves room for a slow machine.
    EXPECT_GE(seconds, 2.5);
    EXPECT_LE(seconds, 6.0);
    EXPECT_FALSE(svc->ControllerPortOpen());

    // The next exchange searches again and goes through.
    port.Sim().SetRegister(0x78, 61);
    ASSERT_TRUE(svc->WriteAndReadFile(0, nullptr, 1, &out, 0, 0));
    EXPECT_EQ(out, 61);
    // One probe came from the first exchange and one from the search after the port was closed.
    EXPECT_EQ(port.Sim().GetStats().probes, 2u);
}

TEST_F(SerialLink, BadChecksumKeepsThePortForTheNextExchange)
{
    uint8_t out = 0;
    ASSERT_TRUE(svc->WriteAndReadFile(0, nullptr, 1, &out, 0, 0));
    port.Sim().InjectFault(ctlsim::Fault::BadChecksum, 1);
    // Cleared because the good exchange above has written to it, so that the check below sees only
    // what the failed one does.
    out = 0;
    EXPECT_FALSE(svc->WriteAndReadFile(0, nullptr, 1, &out, 0, 0));
    EXPECT_EQ(out, 0) << "a garbled answer must not reach the caller";
    EXPECT_TRUE(svc->ControllerPortOpen());

    orv::BOOL ok = orv::FALSE;
    uint8_t temp = 0;
    port.Sim().SetRegister(0x68, 26);
    // The next exchange comes from another thread on purpose. If the failed one had left a lock
    // held, a recursive lock would still let this thread in, but the other would block and the
    // join would never return.
    std::thread other([&] { ok = svc->WriteAndReadFile(2, nullptr, 1, &temp, 0, 0); });
    other.join();
    EXPECT_TRUE(ok);
    EXPECT_EQ(temp, 26);
    EXPECT_EQ(port.Sim().GetStats().probes, 1u);
}

TEST(SerialConcurrency, ExchangesOfTwoThreadsNeverOverlapAndShareOneSearch)
{
    orvtest::TempDir dir;
    orvtest::SimPort port;
    ASSERT_TRUE(port.Start(dir, "ctl", /*paced=*/true));
    orvtest::WriteServiceConfig(dir.Path(), {.ports = {port.Link()}});
    orv::CWatchService svc(dir.Path());
    orv::ServiceSettings settings;
    settings.link.nWriteAndReadInterval = 0;
    svc.ApplySettings(settings);

    // Both threads start with the port closed: one searches, the other
    // waits for that search and uses the port it found.
    std::atomic<int> failures{0};
    // Holds both threads back until both exist, so that their first calls compete for the closed
    // port.
    std::atomic<bool> go{false};
    auto worker = [&](int index) {
        while (!go)
            std::this_thread::yield();
        for (int i = 0; i < 12; ++i) {
            uint8_t out = 0;
            if (!svc.WriteAndReadFile(index, nullptr, 1, &out, 0, 0))
                ++failures;
        }
    };
    std::thread a(worker, 0), b(worker, 2);
    go = true;
    a.join();
    b.join();
    const ctlsim::Stats stats = port.Sim().GetStats();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(stats.overlaps, 0u);
    EXPECT_EQ(stats.probes, 1u);
    // Two threads with 12 exchanges each make 24 requests, and the single shared probe makes 25.
    EXPECT_EQ(stats.requests, 25u);
}

TEST_F(SerialLink, PasswordBytesNeverReachTheLog)
{
    std::array<uint8_t, 16> user1;
    user1.fill(0xFF);
    // These three bytes are the stored password. Their values are easy to tell apart in the log,
    // where they would appear as "a7 b8 c9".
    user1[0] = 0xA7;
    user1[1] = 0xB8;
    user1[2] = 0xC9;
    user1[3] = 0x13;
    port.Sim().SetUserRecord(1, user1);

    uint8_t stored[3] = {};
    ASSERT_TRUE(svc->WriteAndReadFile(23, nullptr, 3, stored, 1, 0));
    EXPECT_EQ(stored[0], 0xA7);
    const uint8_t fresh[3] = {0xD1, 0xE2, 0xF3};
    uint8_t ack[3] = {};
    ASSERT_TRUE(svc->WriteAndReadFile(25, fresh, 3, ack, 1, 0));
    EXPECT_EQ(port.Sim().UserRecord(1)[0], 0xD1);
    // Other frames are dumped in full.
    uint8_t humidity = 0;
    ASSERT_TRUE(svc->WriteAndReadFile(0, nullptr, 1, &humidity, 0, 0));
    // A marker written last: the log keeps its order, so once the marker is in the file, every
    // record of the exchanges above is there too and the searches for absent text mean something.
    orv::Log().WriteLogStr("end of password exchanges", orv::LOG_ERROR, __FILE__, __LINE__);

    ASSERT_TRUE(orvtest::WaitForLogText(LogFolder(), "end of password exchanges"));
    const std::string log = orvtest::LogText(LogFolder());
    // The last byte is the low byte of the sum of the others: 8f + 83 + 10 = 122 hex, which gives
    // 22. The read request carries no password and is therefore logged in full.
    EXPECT_NE(log.find("WriteCommand:8f 83 10 00 00 00 00 00 22 "), std::string::npos);
    EXPECT_NE(log.find("ReadCommand:** ** ** "), std::string::npos);
    // The write carries the new password in its bytes 4 to 6, which must be masked. The text
    // compared stops before the checksum byte.
    EXPECT_NE(log.find("WriteCommand:8f 03 10 00 ** ** ** 00 "), std::string::npos);
    EXPECT_NE(log.find("WriteCommand:92 a1 78 00 00 00 00 00 ab "), std::string::npos);
    for (const char* secret : {"a7 b8 c9", "d1 e2 f3"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(SerialLink, FailuresAreRecordedWithTheirTexts)
{
    uint8_t out = 0;
    ASSERT_TRUE(svc->WriteAndReadFile(0, nullptr, 1, &out, 0, 0));
    port.Sim().InjectFault(ctlsim::Fault::BadChecksum, 1);
    EXPECT_FALSE(svc->WriteAndReadFile(0, nullptr, 1, &out, 0, 0));
    // The log holds this message in GBK while the literal here is UTF-8, so it has to be converted
    // before the bytes can match.
    EXPECT_TRUE(orvtest::WaitForLogText(LogFolder(), platform::Utf8ToGbk("校验码错误！")));
    EXPECT_TRUE(orvtest::WaitForLogText(LogFolder(), "FindCom() Success!"));
    EXPECT_TRUE(orvtest::WaitForLogText(LogFolder(), "dwPlatformId = 2"));
}

} // namespace
