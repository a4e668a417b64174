/*
 * Feeds room readings and video frames to the HTTP server by pull: the server calls Read with a
 * buffer, and Read blocks until it has bytes to copy or returns -1 to end the response. Each
 * stream remembers the sequence number it last took and asks its room or feed for something newer,
 * so a slow browser jumps to the latest state instead of working through a backlog. Waits are
 * bounded, and the stop flag and the session are looked at again between them.
 */
#include "web/Streams.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace orv::web {

namespace {

using Clock = std::chrono::steady_clock;

// A silent stream sends a comment this often, so proxies and the browser
// keep it, and a dead session is noticed.
constexpr std::chrono::seconds kKeepAlive {15};
// How often a picture stream looks at its session while no frame comes.
constexpr std::chrono::seconds kFrameWait {1};

// Hands out a text in the pieces the server asks for.
class CPending {
public:
    bool Empty() const { return m_nAt >= m_text.size(); }
    void Set(std::string text)
    {
        m_text = std::move(text);
        m_nAt = 0;
    }
    ssize_t CopyTo(char* buffer, size_t max)
    {
        const size_t n = std::min(max, m_text.size() - m_nAt);
        std::memcpy(buffer, m_text.data() + m_nAt, n);
        m_nAt += n;
        return static_cast<ssize_t>(n);
    }

private:
    std::string m_text;
    size_t m_nAt = 0;
};

class CEventStream : public IHttpStream {
public:
    CEventStream(CRoom& room, StreamAlive alive) : m_room(room), m_alive(std::move(alive)) {}

    ssize_t Read(char* buffer, size_t max) override
    {
        while (m_pending.Empty()) {
            if (m_room.Stopping() || !m_alive())
                return -1;
            if (!m_bStarted) {
                m_bStarted = true;
                // The number is kept from the same snapshot that is sent, so a change made right
                // after it counts as newer and the next wait returns it.
                const RoomSnapshot s = m_room.Snapshot();
                m_nSeq = s.nSeq;
                m_pending.Set("retry: 3000\n\n" + (s.bQueried ? ReadingsEvent(ReadingsJson(s)) : std::string()));
                continue;
            }
            const RoomSnapshot s = m_room.WaitNewer(m_nSeq, Clock::now() + kKeepAlive);
            if (m_room.Stopping() || !m_alive())
                return -1;
            // At the deadline the number has not moved and a comment goes out instead. The same
            // happens for a newer state without queried readings, whose number is still taken so
            // that it isn't seen as new again.
            if (s.nSeq > m_nSeq && s.bQueried) {
                m_nSeq = s.nSeq;
                m_pending.Set(ReadingsEvent(ReadingsJson(s)));
            } else {
                m_nSeq = s.nSeq;
                m_pending.Set(": keep-alive\n\n");
            }
        }
        return m_pending.CopyTo(buffer, max);
    }

private:
    CRoom& m_room;
    StreamAlive m_alive;
    CPending m_pending;
    uint64_t m_nSeq = 0;
    bool m_bStarted = false;
};

class CMjpegStream : public IHttpStream {
public:
    // Joining here and leaving in the destructor ties the feed's watcher count to the stream's
    // lifetime, however the response ends.
    CMjpegStream(CVideoFeed& feed, StreamAlive alive) : m_feed(feed), m_alive(std::move(alive)) { m_feed.Join(); }
    ~CMjpegStream() override { m_feed.Leave(); }

    ssize_t Read(char* buffer, size_t max) override
    {
        if (m_nAt >= (m_part ? m_part->size() : 0)) {
            // The part just sent is done: the newest one is next, whatever came between.
            m_part.reset();
            while (!m_part) {
                if (m_feed.Stopping() || !m_alive())
                    return -1;
                // A timeout gives a null part and the old number, so the loop goes round and
                // checks the session again.
                CVideoFeed::Frame f = m_feed.WaitFrame(m_nSeq, Clock::now() + kFrameWait);
                m_nSeq = f.nSeq;
                m_part = std::move(f.part);
            }
            m_nAt = 0;
        }
        const size_t n = std::min(max, m_part->size() - m_nAt);
        std::memcpy(buffer, m_part->data() + m_nAt, n);
        m_nAt += n;
        return static_cast<ssize_t>(n);
    }

private:
    CVideoFeed& m_feed;
    StreamAlive m_alive;
    std::shared_ptr<const std::string> m_part;
    size_t m_nAt = 0;
    uint64_t m_nSeq = 0;
};

} // namespace

std::string ReadingsEvent(const std::string& json)
{
    std::string event = "event: readings\n";
    size_t from = 0;
    // The <= lets an empty text still give one data line. "a\nb" becomes "data: a\ndata: b\n", and
    // the blank line added at the end closes the event.
    while (from <= json.size()) {
        size_t nl = json.find('\n', from);
        if (nl == std::string::npos)
            nl = json.size();
        event += "data: " + json.substr(from, nl - from) + "\n";
        from = nl + 1;
    }
    return event + "\n";
}

std::unique_ptr<IHttpStream> MakeEventStream(CRoom& room, StreamAlive alive)
{
    return std::make_unique<CEventStream>(room, std::move(alive));
}

std::unique_ptr<IHttpStream> MakeMjpegStream(CVideoFeed& feed, StreamAlive alive)
{
    return std::make_unique<CMjpegStream>(feed, std::move(alive));
}

} // namespace orv::web
