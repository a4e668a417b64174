// The live picture through orvweb: one session to the service's camera feed
// for every watcher, JPEG parts, the hang-up after the last one leaves, a
// watcher that stops reading.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "HttpClient.h"
#include "TestSupport.h"
#include "WebRig.h"
#include "tests/support/ProcFigures.h"
#include "tests/support/Wait.h"

using namespace webtest;

namespace {

// The JPEG pictures of complete parts in a multipart stream.
std::vector<std::string> Pictures(const std::string& stream)
{
    std::vector<std::string> pictures;
    size_t at = 0;
    const std::string length = "Content-Length: ";
    while ((at = stream.find("--orvframe\r\nContent-Type: image/jpeg\r\n" + length, at)) != std::string::npos) {
        const size_t sizeAt = stream.find(length, at) + length.size();
        const size_t size = std::strtoul(stream.c_str() + sizeAt, nullptr, 10);
        const size_t body = stream.find("\r\n\r\n", sizeAt) + 4;
        if (body + size + 2 > stream.size())
            break;
        pictures.push_back(stream.substr(body, size));
        at = body + size;
    }
    return pictures;
}

// Asks GET /api/video every stepMs until its answer holds `shown` and not
// `absent` (when given), for at most timeoutMs; the last answer in *status.
bool VideoStatusComes(const SignedInRoom& room, const std::string& shown, int timeoutMs, int stepMs,
                      std::string* status, const std::string& absent = std::string())
{
    return orvtest::WaitFor(
        [&] {
            *status = Http(room.web.Port(), "GET", "/api/video", "", room.with).body;
            return status->find(shown) != std::string::npos &&
                   (absent.empty() || status->find(absent) == std::string::npos);
        },
        timeoutMs, stepMs);
}

TEST(VideoTest, WatchersShareOneSessionAndGetJpegParts)
{
    if (!WebProgram::Available())
        GTEST_SKIP() << "orvweb, Service or ctlsim not built";
    SignedInRoom room;
    ASSERT_TRUE(room.Start(Feed::TestCamera));
    WebProgram& web = room.web;
    const std::string& session = room.session;
    const HttpOptions& with = room.with;

    {
        HttpStream one(web.Port(), "/video.mjpeg", session);
        HttpStream two(web.Port(), "/video.mjpeg", session);
        ASSERT_TRUE(one.ReadUntil(" 200 OK\r\n", 5000)) << one.Data();
        EXPECT_NE(one.Data().find("Content-Type: multipart/x-mixed-replace; boundary=orvframe"), std::string::npos);
        const bool both = orvtest::WaitFor(
            [&] {
                one.ReadFor(50);
                two.ReadFor(50);
                return Pictures(one.Data()).size() >= 5 && Pictures(two.Data()).size() >= 5;
            },
            20000, 0);
        ASSERT_TRUE(both) << one.Data().substr(0, 400);
        for (const std::string& picture : Pictures(one.Data())) {
            ASSERT_GT(picture.size(), 4u);
            EXPECT_EQ(picture.substr(0, 2), "\xFF\xD8") << "a JPEG starts with its SOI marker";
            EXPECT_EQ(picture.substr(picture.size() - 2), "\xFF\xD9");
        }
        const HttpReply status = Http(web.Port(), "GET", "/api/video", "", with);
        EXPECT_NE(status.body.find("\"watchers\":2,\"open\":true"), std::string::npos) << status.body;
        EXPECT_NE(status.body.find("\"time\":\"20"), std::string::npos) << status.body;
    }
    // Hung up a few seconds after the last watcher left.
    std::string status;
    EXPECT_TRUE(VideoStatusComes(room, "\"watchers\":0,\"open\":false", 15000, 200, &status)) << status;

    // A watcher's stream ends with its session.
    HttpStream watcher(web.Port(), "/video.mjpeg", session);
    ASSERT_TRUE(watcher.ReadUntil("Content-Type: image/jpeg", 15000));
    EXPECT_EQ(Http(web.Port(), "POST", "/api/logout", "", with).status, 204);
    EXPECT_TRUE(watcher.WaitClosed(5000));
    EXPECT_EQ(web.Stop(), 0);
    room.service.Stop();
}

TEST(VideoTest, WithoutACameraFeedAWatcherWaitsAndLeavesWhenItsBrowserDoes)
{
    if (!WebProgram::Available())
        GTEST_SKIP() << "orvweb, Service or ctlsim not built";
    SignedInRoom room;
    ASSERT_TRUE(room.Start(Feed::Silent));
    WebProgram& web = room.web;
    const HttpOptions& with = room.with;
    std::string status;
    {
        HttpStream watcher(web.Port(), "/video.mjpeg", with.cookie);
        EXPECT_TRUE(VideoStatusComes(room, "\"watchers\":1,\"open\":false", 10000, 100, &status, "\"error\":\"\""))
            << status << ": the failure to open is told";
        EXPECT_FALSE(watcher.Closed()) << "the stream waits for the feed";
    }
    // No frame ever comes to write, yet the closed browser is noticed.
    EXPECT_TRUE(VideoStatusComes(room, "\"watchers\":0", 5000, 100, &status)) << status;
    EXPECT_EQ(web.Stop(), 0);
    room.service.Stop();
}

// A watcher whose browser stops reading (a phone on a bad link) is handed the
// newest picture once it reads again: what reaches it is what the sockets
// held, not every frame of the pause, and orvweb keeps no queue for it.
TEST(VideoTest, AWatcherThatStopsReadingSkipsFramesAndNothingPilesUpForIt)
{
    if (!WebProgram::Available())
        GTEST_SKIP() << "orvweb, Service or ctlsim not built";
    SignedInRoom room;
    ASSERT_TRUE(room.Start(Feed::TestCamera));
    WebProgram& web = room.web;
    const std::string& session = room.session;
    HttpStream reader(web.Port(), "/video.mjpeg", session);
    // A small receive buffer, as a phone's link gives: what the sockets hold is a few pictures.
    HttpStream stalled(web.Port(), "/video.mjpeg", session, 16 * 1024);
    ASSERT_TRUE(orvtest::WaitFor(
        [&] {
            reader.ReadFor(20);
            stalled.ReadFor(20);
            return !Pictures(reader.Data()).empty() && !Pictures(stalled.Data()).empty();
        },
        20000, 0));

    const size_t readerBefore = Pictures(reader.Data()).size();
    const size_t stalledBefore = Pictures(stalled.Data()).size();
    const long rssBefore = orvtest::MeasureProcess(web.Pid()).rssKiB;
    const auto pauseEnd = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < pauseEnd)
        reader.ReadFor(50);
    const long rssGrowth = orvtest::MeasureProcess(web.Pid()).rssKiB - rssBefore;
    const size_t pauseFrames = Pictures(reader.Data()).size() - readerBefore;
    const size_t partBytes = Pictures(reader.Data()).back().size();
    // Read again: what the sockets held, then the pictures of now.
    for (int i = 0; i < 20; ++i)
        stalled.ReadFor(25);
    const size_t caughtUp = Pictures(stalled.Data()).size() - stalledBefore;

    EXPECT_GE(pauseFrames, 150u) << "the reader kept its pace meanwhile";
    // A queue (in orvweb or a socket grown to megabytes) would hand it every one of them at once.
    EXPECT_LT(caughtUp, pauseFrames / 2) << "the stalled watcher skipped frames";
    std::printf("pause: %zu frames of %zu bytes to the reader, %zu to the stalled watcher after it; RSS %+ld KiB\n",
                pauseFrames, partBytes, caughtUp, rssGrowth);
    EXPECT_EQ(web.Stop(), 0);
    room.service.Stop();
}

} // namespace
