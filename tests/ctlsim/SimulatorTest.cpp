// The controller simulator, driven over its pty link the way the service drives
// the real controller: raw 9-byte frames, answers checked byte for byte.
#include "tools/ctlsim/Simulator.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

Bytes Hex(const std::string& text)
{
    Bytes out;
    // Spaces are skipped one at a time and digits taken in pairs: in "91 19" the pairs start at 0
    // and 3. An empty text gives no bytes, and a single digit at the end is ignored.
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

std::string ToHex(const Bytes& bytes)
{
    std::string s;
    // Room for a space, two digits and the closing zero. An empty list gives an empty string,
    // which is how the tables write "no answer".
    char b[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", bytes[i]);
        s += b;
    }
    return s;
}

// The client end of the line: opens the link as the service opens its port.
class Line {
public:
    ~Line() { Close(); }
    bool Open(const std::string& path, bool raw = true)
    {
        // Without O_NOCTTY the pty could become the controlling terminal of the test process.
        m_fd = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        if (m_fd < 0)
            return false;
        // Raw mode turns off echo, line buffering and the translation of bytes such as 0D. Passing
        // false leaves the pty as the simulator set it up, which is what SimLine examines.
        if (raw) {
            termios tio{};
            ::tcgetattr(m_fd, &tio);
            ::cfmakeraw(&tio);
            ::tcsetattr(m_fd, TCSANOW, &tio);
        }
        return true;
    }
    void Close()
    {
        if (m_fd >= 0)
            ::close(m_fd);
        // Resetting the descriptor makes a second Close harmless; the fixture closes in TearDown
        // and the destructor closes again.
        m_fd = -1;
    }
    void Send(const Bytes& bytes) { ASSERT_EQ(::write(m_fd, bytes.data(), bytes.size()), (ssize_t)bytes.size()); }
    // Reads until `want` bytes came or the time ran out; `firstAt`/`lastAt` note
    // when the first and the last byte arrived, `chunks` in how many reads.
    Bytes Read(size_t want, int timeoutMs, Clock::time_point* firstAt = nullptr, Clock::time_point* lastAt = nullptr,
               int* chunks = nullptr)
    {
        Bytes got;
        if (chunks)
            *chunks = 0;
        const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        // The deadline covers the whole call, not each byte. A timeout, a poll error or a failed
        // read ends the loop, and the bytes so far are returned; a short result is how tests see a
        // cut or missing answer.
        while (got.size() < want) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0)
                break;
            uint8_t buf[64];
            // Never asks for more than is still wanted, so the start of a following answer stays
            // in the line for the next Read.
            ssize_t n = ::read(m_fd, buf, std::min(sizeof buf, want - got.size()));
            if (n <= 0)
                break;
            // Both times are taken after the read returns, so they include any delay in waking
            // this thread. If nothing arrives, the caller's variables keep their old values.
            if (got.empty() && firstAt)
                *firstAt = Clock::now();
            got.insert(got.end(), buf, buf + n);
            if (chunks)
                ++*chunks;
            if (lastAt)
                *lastAt = Clock::now();
        }
        return got;
    }
    // Returns as soon as `want` bytes are there. When a test expects silence or a short answer,
    // the call lasts the full timeout, which is why those tests pass a smaller one.
    Bytes Exchange(const std::string& request, size_t want = 9, int timeoutMs = 1000)
    {
        Send(Hex(request));
        return Read(want, timeoutMs);
    }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

class SimTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = m_tmp.Path();
        // A fatal failure in SetUp skips the test body, but TearDown still runs, so closing and
        // stopping must also work when nothing was opened or started.
        ASSERT_FALSE(m_dir.empty());
        m_link = m_dir + "/ttyCTL";
        std::string error;
        ctlsim::Options options;
        options.linkPath = m_link;
        ASSERT_TRUE(m_sim.Start(options, &error)) << error;
        ASSERT_TRUE(m_line.Open(m_link));
    }
    void TearDown() override
    {
        m_line.Close();
        m_sim.Stop();
    }
    // Declared first and therefore destroyed last: the directory outlives the simulator whose link
    // lies in it.
    orvtest::TempDir m_tmp {"ctlsim-test"};
    std::string m_dir, m_link;
    ctlsim::Simulator m_sim;
    Line m_line;
};

struct FrameCase {
    const char* what;
    const char* request;
    const char* answer;
};

TEST_F(SimTest, AnswersReadsProbeAndUnknownKinds)
{
    // FF and 00 get different values so that the two-byte read starting at FF shows the wrap in
    // its order, 07 then 09.
    m_sim.SetRegister(0xFF, 7);
    m_sim.SetRegister(0x00, 9);
    ASSERT_EQ(m_sim.Command("status 0x40"), "ok");
    // In a read request the low digit of the second byte is the count and the third byte the
    // address: A3 7D reads three registers from 7D. User tables use 16 bytes per user, with the
    // password at 0 and the telephone at 3, so user 2's telephone is at 2 x 16 + 3 = 0x23. The
    // ninth byte of an answer is the low byte of the sum of the other eight: seven times FF is
    // 0x6F9, hence F9.
    const FrameCase cases[] = {
        {"probe", "91 19 00 00 00 00 00 00 AA", "19 91 00 00 00 00 00 00 AA"},
        {"humidity", "92 A1 78 00 00 00 00 00 AB", "37 00 00 00 00 00 00 00 37"},
        {"humidity limit and its BCD, 3 bytes", "92 A3 7D 00 00 00 00 00 B2", "3C 60 00 00 00 00 00 00 9C"},
        {"register read wraps past FF", "92 A2 FF 00 00 00 00 00 33", "07 09 00 00 00 00 00 00 10"},
        {"empty user 2 telephone", "8F 87 23 00 00 00 00 00 39", "FF FF FF FF FF FF FF 00 F9"},
        {"user 0 telephone", "8F 87 03 00 00 00 00 00 19", "13 80 01 38 00 0F 00 00 DB"},
        {"user 0 password", "8F 83 00 00 00 00 00 00 12", "12 34 56 00 00 00 00 00 9C"},
        {"status byte of index 26", "9A 00 FF 00 00 00 00 00 99", "00 00 40 00 00 00 00 00 40"},
        {"unknown kind", "77 01 02 00 00 00 00 00 7A", "00 00 00 00 00 00 00 00 00"},
        {"read of zero bytes", "92 A0 78 00 00 00 00 00 AA", "00 00 00 00 00 00 00 00 00"},
    };
    for (const FrameCase& c : cases)
        EXPECT_EQ(ToHex(m_line.Exchange(c.request)), c.answer) << c.what;
    ctlsim::Stats s = m_sim.GetStats();
    // The unknown kind and the read of zero bytes count as requests too, since both are answered,
    // with nine zero bytes.
    EXPECT_EQ(s.requests, std::size(cases));
    EXPECT_EQ(s.probes, 1u);
    EXPECT_EQ(s.writes, 0u);
}

TEST_F(SimTest, WritesAreAcknowledgedAndStored)
{
    // The register starts out at 25, the very value written next (0x19). Setting it to 20 first
    // makes the write visible.
    m_sim.SetRegister(0x6D, 20);
    EXPECT_EQ(ToHex(m_line.Exchange("92 51 6D 00 19 00 00 00 69")), "AA 00 00 00 00 00 00 00 AA");
    // The low digit of 51 is the number of bytes written. The data begins at the fifth byte of the
    // frame; the fourth stays 0.
    EXPECT_EQ(m_sim.Register(0x6D), 25);
    EXPECT_EQ(ToHex(m_line.Exchange("92 A1 6D 00 00 00 00 00 A0")), "19 00 00 00 00 00 00 00 19");

    // Four bytes at FE wrap to the start of the register space.
    EXPECT_EQ(ToHex(m_line.Exchange("92 54 FE 00 01 02 03 04 EE")), "AA 00 00 00 00 00 00 00 AA");
    EXPECT_EQ(m_sim.Register(0xFE), 1);
    EXPECT_EQ(m_sim.Register(0xFF), 2);
    EXPECT_EQ(m_sim.Register(0x00), 3);
    EXPECT_EQ(m_sim.Register(0x01), 4);

    // User 3's password (16 x 3 = 30), three bytes of the user table.
    EXPECT_EQ(ToHex(m_line.Exchange("8F 03 30 00 11 22 33 00 28")), "AA 00 00 00 00 00 00 00 AA");
    auto rec = m_sim.UserRecord(3);
    // The fourth byte is the first of the telephone. It is still FF, so the write stopped after
    // its three bytes.
    EXPECT_EQ(ToHex(Bytes(rec.begin(), rec.begin() + 4)), "11 22 33 FF");
    EXPECT_EQ(ToHex(m_line.Exchange("8F 84 30 00 00 00 00 00 43")), "11 22 33 FF 00 00 00 00 65");
    // One register, four registers and one password make three writes: a frame counts once,
    // whatever its length, and the reads in between do not count.
    EXPECT_EQ(m_sim.GetStats().writes, 3u);
}

struct FaultCase {
    const char* command;   // sets the fault for two answers
    const char* request;   // a request the fault applies to
    const char* faulty;    // what comes back while the fault lasts
    const char* normal;    // the answer once it has passed
    const char* unaffected; // a request of another kind, answered normally meanwhile ("" = none)
    const char* unaffectedAnswer;
};

TEST_F(SimTest, FaultsLastForTheirCountAndOnlyMatchingAnswers)
{
    // Each fault damages the answer in its own way. "checksum" sends 38 where the sum is 37,
    // "short" stops after five of nine bytes, "silent" sends nothing, and "probe" raises only the
    // probe's checksum by one. "noack" sends a well-formed frame with 55 in place of AA, so only
    // its content tells of the refusal.
    const FaultCase cases[] = {
        {"fault checksum 2", "92 A1 78 00 00 00 00 00 AB", "37 00 00 00 00 00 00 00 38", "37 00 00 00 00 00 00 00 37",
         "91 19 00 00 00 00 00 00 AA", "19 91 00 00 00 00 00 00 AA"},
        {"fault short 2", "92 A1 78 00 00 00 00 00 AB", "37 00 00 00 00", "37 00 00 00 00 00 00 00 37",
         "91 19 00 00 00 00 00 00 AA", "19 91 00 00 00 00 00 00 AA"},
        {"fault silent 2", "92 A1 78 00 00 00 00 00 AB", "", "37 00 00 00 00 00 00 00 37",
         "91 19 00 00 00 00 00 00 AA", "19 91 00 00 00 00 00 00 AA"},
        {"fault probe 2", "91 19 00 00 00 00 00 00 AA", "19 91 00 00 00 00 00 00 AB", "19 91 00 00 00 00 00 00 AA",
         "92 A1 78 00 00 00 00 00 AB", "37 00 00 00 00 00 00 00 37"},
        {"fault noack 2", "92 51 6D 00 19 00 00 00 69", "55 00 00 00 00 00 00 00 55", "AA 00 00 00 00 00 00 00 AA",
         "92 A1 78 00 00 00 00 00 AB", "37 00 00 00 00 00 00 00 37"},
    };
    for (const FaultCase& c : cases) {
        SCOPED_TRACE(c.command);
        // 20 differs from the 25 (0x19) that the noack case writes, so a write that got through
        // would show.
        m_sim.SetRegister(0x6D, 20);
        ASSERT_EQ(m_sim.Command(c.command), "ok");
        // The unaffected request goes between setting the fault and its two answers. If it used up
        // one of the count, the second answer below would already be normal.
        EXPECT_EQ(ToHex(m_line.Exchange(c.unaffected)), c.unaffectedAnswer);
        // The short and silent cases run into the 300 ms limit on each pass, because the ninth
        // byte never comes.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(ToHex(m_line.Exchange(c.request, 9, 300)), c.faulty) << "faulty answer " << i;
        if (std::strcmp(c.command, "fault noack 2") == 0) {
            EXPECT_EQ(m_sim.Register(0x6D), 20) << "a refused write must not change the register";
        }
        // The third matching request shows that the count ended at exactly two. For noack the
        // write now goes through.
        EXPECT_EQ(ToHex(m_line.Exchange(c.request)), c.normal);
    }

    // "fault off" ends a fault before its count runs out.
    ASSERT_EQ(m_sim.Command("fault silent 5"), "ok");
    // Uses up one of the five silent answers; four would still be due if "fault off" did nothing.
    EXPECT_TRUE(m_line.Exchange("92 A1 78 00 00 00 00 00 AB", 9, 200).empty());
    ASSERT_EQ(m_sim.Command("fault off"), "ok");
    EXPECT_EQ(ToHex(m_line.Exchange("92 A1 78 00 00 00 00 00 AB")), "37 00 00 00 00 00 00 00 37");
}

TEST_F(SimTest, ReassemblesRequestsFromAnyChunking)
{
    const Bytes probe = Hex("91 19 00 00 00 00 00 00 AA");
    const Bytes humidity = Hex("92 A1 78 00 00 00 00 00 AB");
    // One byte at a time, with pauses the line would show.
    for (uint8_t b : probe) {
        // The pauses add up to about 27 ms, far below the 1300 ms after which
        // StaleFragmentIsDroppedAfterAPause expects a fragment to be gone.
        m_line.Send({b});
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_EQ(ToHex(m_line.Read(9, 1000)), "19 91 00 00 00 00 00 00 AA");

    // A split that straddles two frames: 4 | 9 | 5.
    Bytes both = probe;
    both.insert(both.end(), humidity.begin(), humidity.end());
    m_line.Send(Bytes(both.begin(), both.begin() + 4));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The middle write carries the last five bytes of the probe and the first four of the humidity
    // request. The simulator must answer the first frame and keep the remainder as the start of
    // the next.
    m_line.Send(Bytes(both.begin() + 4, both.begin() + 13));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m_line.Send(Bytes(both.begin() + 13, both.end()));
    EXPECT_EQ(ToHex(m_line.Read(18, 1000)),
              "19 91 00 00 00 00 00 00 AA 37 00 00 00 00 00 00 00 37");
}

TEST_F(SimTest, BadRequestChecksumIsCountedNotAnswered)
{
    // The right sum byte is AB (0x1AB), so AC is off by one. The request gets no answer at all,
    // and the read waits its 300 ms in vain.
    EXPECT_TRUE(m_line.Exchange("92 A1 78 00 00 00 00 00 AC", 9, 300).empty());
    // Framing is kept: the next good request is answered.
    EXPECT_EQ(ToHex(m_line.Exchange("92 A1 78 00 00 00 00 00 AB")), "37 00 00 00 00 00 00 00 37");
    // A frame with a bad checksum goes into bad alone; requests holds only the good one that
    // followed.
    EXPECT_EQ(m_sim.Command("stats"), "requests=1 probes=0 writes=0 bad=1 overlaps=0");
}

TEST_F(SimTest, StaleFragmentIsDroppedAfterAPause)
{
    // Three bytes of a request that never finished, then a whole request much later.
    m_line.Send(Hex("92 A1 78"));
    // If the three bytes were kept, the next frame would be 92 A1 78 91 19 00 00 00 00, whose sum
    // ends in 55 and not 00, and the probe would get no proper answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    EXPECT_EQ(ToHex(m_line.Exchange("91 19 00 00 00 00 00 00 AA")), "19 91 00 00 00 00 00 00 AA");
    // The dropped fragment is not counted as bad; only a complete frame with a wrong sum is.
    EXPECT_EQ(m_sim.GetStats().badRequests, 0u);
}

TEST_F(SimTest, PacedAnswerTakesTheLineTimeOfBothFrames)
{
    m_sim.SetPaced(true);
    // A busy machine may wake the reader late, so that it takes a whole
    // answer at once: the spread is asked of the best of the rounds.
    double widestSpreadMs = 0;
    for (int round = 0; round < 3; ++round) {
        Clock::time_point first, last;
        // Taken before the write, so both measured times include the sending of the request.
        const auto sent = Clock::now();
        m_line.Send(Hex("92 A1 78 00 00 00 00 00 AB"));
        Bytes got = m_line.Read(9, 1000, &first, &last);
        // Must be fatal and come before the arithmetic: first and last are only set once bytes
        // have arrived.
        ASSERT_EQ(ToHex(got), "37 00 00 00 00 00 00 00 37");
        const double firstMs = std::chrono::duration<double, std::milli>(first - sent).count();
        // The lower limits sit just under the computed times: 20.0 for 18.75 + 2.08 = 20.83 ms,
        // and 37.0 for 37.5 ms. The upper limit of 500 ms leaves room for a slow machine.
        const double doneMs = std::chrono::duration<double, std::milli>(last - sent).count();
        // First byte after the request's 18.75 ms plus its own 2.08 ms; the
        // last one 8 byte times later; complete at 37.5 ms.
        EXPECT_GE(firstMs, 20.0);
        widestSpreadMs = std::max(widestSpreadMs, doneMs - firstMs);
        EXPECT_GE(doneMs, 37.0);
        EXPECT_LT(doneMs, 500.0);
    }
    // Eight byte times of 2.08 ms make a spread of about 16.7 ms, so 15 leaves a small margin.
    EXPECT_GE(widestSpreadMs, 15.0) << "bytes should be spread out, not sent in one write";
    // Each round sends only after the previous answer was read to its end, so no request met an
    // answer still running.
    EXPECT_EQ(m_sim.GetStats().overlaps, 0u);

    // Not paced: the whole answer comes in one piece (a single read gets it all).
    ASSERT_EQ(m_sim.Command("pace off"), "ok");
    m_line.Send(Hex("92 A1 78 00 00 00 00 00 AB"));
    Clock::time_point first, last;
    int chunks = 0;
    EXPECT_EQ(m_line.Read(9, 1000, &first, &last, &chunks).size(), 9u);
    // The buffer in Read holds 64 bytes, so it does not split a nine-byte answer itself; more than
    // one chunk would mean that the bytes arrived apart.
    EXPECT_EQ(chunks, 1);
}

TEST_F(SimTest, RequestDuringPacedAnswerCountsAsOverlapAndIsAnsweredAfterIt)
{
    m_sim.SetPaced(true);
    // By the times above, the first answer runs from about 20.8 ms to 37.5 ms after its request.
    // The second request goes out at about 25 ms and so falls inside it.
    m_line.Send(Hex("92 A1 78 00 00 00 00 00 AB"));
    std::this_thread::sleep_for(std::chrono::milliseconds(25)); // first answer is on its way
    m_line.Send(Hex("91 19 00 00 00 00 00 00 AA"));
    // The 18 bytes must be two whole frames in the order of the requests; the second answer may
    // not cut into the first.
    EXPECT_EQ(ToHex(m_line.Read(18, 2000)), "37 00 00 00 00 00 00 00 37 19 91 00 00 00 00 00 00 AA");
    // An overlap is only noted: the late request is still answered and counted among the two
    // requests.
    EXPECT_EQ(m_sim.GetStats().overlaps, 1u);
    EXPECT_EQ(m_sim.GetStats().requests, 2u);
}

TEST(SimLine, IsRawBeforeTheClientConfiguresIt)
{
    // A client that never sets the line up (the first one on this pty): bytes 0A
    // and 0D must pass untouched, and nothing it writes may be echoed back to it.
    const orvtest::TempDir tmp("ctlsim-test");
    // The SimTest fixture would not do here. It opens its line raw, and terminal settings belong
    // to the pty and not to one descriptor, so the state the simulator left would be overwritten.
    const std::string dir = tmp.Path();
    ASSERT_FALSE(dir.empty());
    ctlsim::Simulator sim;
    ctlsim::Options options;
    options.linkPath = dir + "/ttyCTL";
    std::string error;
    ASSERT_TRUE(sim.Start(options, &error)) << error;
    {
        Line plain;
        ASSERT_TRUE(plain.Open(options.linkPath, /*raw=*/false));
        // With the usual terminal settings the 0A sent here would reach the simulator as 0D 0A,
        // ten bytes instead of nine, and the answer would be held back until a line feed came.
        EXPECT_EQ(ToHex(plain.Exchange("92 51 0A 00 0D 00 00 00 FA")), "AA 00 00 00 00 00 00 00 AA");
        EXPECT_EQ(sim.Register(0x0A), 0x0D);
        // Now 0D travels the other way, in the answer; input translation on the client's side
        // would turn it into 0A.
        EXPECT_EQ(ToHex(plain.Exchange("92 A1 0A 00 00 00 00 00 3D")), "0D 00 00 00 00 00 00 00 0D");
        EXPECT_TRUE(plain.Read(1, 200).empty());
    }
    // With echo on, the terminal would send each answer back to the simulator. AA 00 ... AA has a
    // valid sum, and unknown kinds are counted too, so the number would exceed 2.
    EXPECT_EQ(sim.GetStats().requests, 2u);
    sim.Stop();
}

TEST_F(SimTest, ServesAgainAfterTheClientClosesAndReopens)
{
    EXPECT_EQ(m_line.Exchange("91 19 00 00 00 00 00 00 AA").size(), 9u);
    m_line.Close();
    // On Linux the simulator's end of a pty reports a hang-up while no client has the other end
    // open. The pause gives the simulator time to run into that state before the line is opened
    // again.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(m_line.Open(m_link));
    EXPECT_EQ(ToHex(m_line.Exchange("91 19 00 00 00 00 00 00 AA")), "19 91 00 00 00 00 00 00 AA");
    EXPECT_TRUE(m_sim.Running());
}

TEST(SimLifecycle, LinkReplacedOnStartRemovedOnStopAndRestartWorks)
{
    const orvtest::TempDir tmp("ctlsim-test");
    const std::string dir = tmp.Path();
    ASSERT_FALSE(dir.empty());
    const std::string link = dir + "/ttyCTL";
    // Stands for a link left by an earlier run. Its target does not exist, so Start has to replace
    // the link itself and may not judge by what it points to.
    ASSERT_EQ(::symlink("/nonexistent/old-target", link.c_str()), 0);

    ctlsim::Simulator sim;
    ctlsim::Options options;
    options.linkPath = link;
    std::string error;
    // The second round starts the same object again after Stop, this time with no old link in the
    // way.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(sim.Start(options, &error)) << error;
        EXPECT_TRUE(sim.Running());
        char target[256] = {};
        // readlink adds no closing zero. The zeroed array and the size less one keep the text
        // terminated.
        ASSERT_GT(::readlink(link.c_str(), target, sizeof target - 1), 0);
        EXPECT_EQ(std::string(target).rfind("/dev/pts/", 0), 0u) << target;
        // The refused start must also leave the running simulator alone: the probe below is still
        // answered over the same link.
        EXPECT_FALSE(sim.Start(options, &error)) << "a second start while running must fail";
        Line line;
        ASSERT_TRUE(line.Open(link));
        EXPECT_EQ(ToHex(line.Exchange("91 19 00 00 00 00 00 00 AA")), "19 91 00 00 00 00 00 00 AA");
        sim.Stop();
        EXPECT_FALSE(sim.Running());
        struct stat st;
        // lstat also finds a link whose target is gone, which stat would report as missing.
        EXPECT_NE(::lstat(link.c_str(), &st), 0) << "link must be removed on stop";
    }

    // Default options carry no link path, and Start must refuse them.
    ctlsim::Options none;
    EXPECT_FALSE(sim.Start(none, &error));
    EXPECT_FALSE(error.empty());
}

struct CommandCase {
    const char* line;
    const char* reply; // exact, or "err" for any error reply
};

// All lines run in order on one simulator, so a "get" or "show" checks what the lines before it
// did. Moving or removing a line can change what later ones must reply.
TEST(SimCommands, RepliesAndEffects)
{
    ctlsim::Simulator sim; // commands work without a line
    // Addresses are read as hexadecimal even without 0x, so 100 is out of range; values are
    // decimal unless they carry 0x. Values from -128 to 255 are taken and negative ones stored
    // modulo 256: -5 becomes 251. A telephone is packed two digits to a byte in seven bytes. The
    // eleven digits of 13912345678 end in 8F, with F filling the odd half, and the rest is 00;
    // fourteen digits fit exactly and fifteen are refused. A password has exactly six digits.
    const CommandCase cases[] = {
        {"get 78", "55"},
        {"get 6D", "25"},
        {"get 0x26", "16"},
        {"set 6d 30", "ok"},
        {"get 6d", "30"},
        {"set 3C -5", "ok"},
        {"get 3c", "251"},
        {"set 22 0x7F", "ok"},
        {"get 22", "127"},
        {"set 22 -128", "ok"},
        {"get 22", "128"},
        {"  set   25   32  ", "ok"},
        {"get 25", "32"},
        {"set 100 1", "err"},
        {"set 6d 256", "err"},
        {"set 6d -129", "err"},
        {"set 6d 0x100", "err"},
        {"set 6d abc", "err"},
        {"set 6d", "err"},
        {"get zz", "err"},
        {"get", "err"},
        {"user 0 show", "12 34 56 13 80 01 38 00 0F 00 FF FF FF FF FF FF"},
        {"user 2 show", "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
        {"user 2 tel 13912345678", "ok"},
        {"user 2 pass 654321", "ok"},
        {"user 2 show", "65 43 21 13 91 23 45 67 8F 00 FF FF FF FF FF FF"},
        {"user 2 tel 12345678901234", "ok"},
        {"user 2 show", "65 43 21 12 34 56 78 90 12 34 FF FF FF FF FF FF"},
        {"user 2 tel 123456789012345", "err"},
        {"user 2 tel 12a4", "err"},
        {"user 2 pass 12345", "err"},
        {"user 2 pass 1234567", "err"},
        {"user 0 clear", "ok"},
        {"user 0 show", "FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"},
        {"user 16 show", "err"},
        {"user -1 show", "err"},
        {"user 2 frob", "err"},
        {"status 0x40", "ok"},
        {"status 300", "err"},
        {"fault checksum", "ok"},
        {"fault short 3", "ok"},
        {"fault silent 1", "ok"},
        {"fault probe 2", "ok"},
        {"fault noack 4", "ok"},
        {"fault off", "ok"},
        {"fault bogus", "err"},
        {"fault short 0", "err"},
        {"fault short x", "err"},
        {"pace on", "ok"},
        {"pace off", "ok"},
        {"pace maybe", "err"},
        {"drift on", "ok"},
        {"drift off", "ok"},
        {"drift", "err"},
        {"stats", "requests=0 probes=0 writes=0 bad=0 overlaps=0"},
        {"quit", "ok"},
        {"frobnicate 1", "err"},
        {"", "err"},
    };
    for (const CommandCase& c : cases) {
        const std::string reply = sim.Command(c.line);
        // Only the "err " prefix is fixed, so the wording of an error can change without touching
        // the table.
        if (std::strcmp(c.reply, "err") == 0)
            EXPECT_EQ(reply.rfind("err ", 0), 0u) << "'" << c.line << "' -> '" << reply << "'";
        else
            EXPECT_EQ(reply, c.reply) << "'" << c.line << "'";
    }
    // The commands and the model are one state.
    EXPECT_EQ(sim.Register(0x6D), 30);
    EXPECT_EQ(sim.Register(0x3C), 251);
    // A password is stored as its digits, two to a byte: 654321 starts with 0x65.
    EXPECT_EQ(sim.UserRecord(2)[0], 0x65);
    // The user command accepts 0 to 15 and refuses 16. UserRecord with an index beyond that
    // returns a record that begins with FF, like that of an empty user.
    EXPECT_EQ(sim.UserRecord(99)[0], 0xFF);
}

TEST(SimDrift, ReadingsMoveWithinBounds)
{
    ctlsim::Simulator sim;
    const orvtest::TempDir tmp("ctlsim-test");
    const std::string dir = tmp.Path();
    ASSERT_FALSE(dir.empty());
    ctlsim::Options options;
    options.linkPath = dir + "/ttyCTL";
    options.drift = true;
    std::string error;
    ASSERT_TRUE(sim.Start(options, &error)) << error;
    const uint8_t addrs[] = {0x78, 0x68, 0x3C, 0x7A, 0x3B};
    // Read after Start, so the limit of 4 below is measured from the first values seen here and
    // not from the starting defaults.
    uint8_t before[5];
    for (int i = 0; i < 5; ++i)
        before[i] = sim.Register(addrs[i]);
    bool moved = false;
    // The loop ends at the first change, so the 12 seconds are used up only when nothing drifts.
    const auto deadline = Clock::now() + std::chrono::seconds(12);
    while (!moved && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        for (int i = 0; i < 5; ++i) {
            // Compared as signed bytes: a reading that goes from 0 to -1 is stored as FF, which is
            // a step of 1 when signed but 255 when unsigned.
            const int now = static_cast<int8_t>(sim.Register(addrs[i]));
            EXPECT_LE(std::abs(now - static_cast<int8_t>(before[i])), 4) << "address " << int(addrs[i]);
            moved = moved || now != static_cast<int8_t>(before[i]);
        }
    }
    EXPECT_TRUE(moved);
    // sim was declared before tmp and so outlives it. Stopping here removes the link while its
    // directory still exists.
    sim.Stop();
}

} // namespace
