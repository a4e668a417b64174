/*
 * Shares one camera session among a room's watchers. Join and Leave change just the watcher count
 * and wake the control thread; Run decides from it when to open or close the session, and m_comm
 * is used on that thread alone. Frames arrive in DrawFrame, are encoded, and are published under
 * m_cs with a rising sequence number that WaitFrame compares with the caller's. Library events
 * come back through a static relay for each slot, so Start fills the slot before the thread runs
 * and Stop empties it after the join.
 */
#include "web/VideoFeed.h"

#include <turbojpeg.h>

#include <array>
#include <cstdint>
#include <utility>

#include "platform/CodePage.h"
#include "web/Room.h"
#include "web/WebConfig.h"

namespace orv::web {

namespace {

constexpr int kJpegQuality = 75;

// The library's callback carries no context: each room's feed has a relay
// of its own that finds it through its slot.
std::array<std::atomic<CVideoFeed*>, kMaxRooms> g_feeds {};

// A separate function is made for each slot number, since the number has to be part of the
// function itself. An empty slot drops the event.
template <size_t N>
void Relay(int event, void* data)
{
    if (CVideoFeed* feed = g_feeds[N].load())
        feed->OnEvent(event, static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

template <size_t... I>
constexpr std::array<CCommunicateInterface::CallBack, sizeof...(I)> MakeRelays(std::index_sequence<I...>)
{
    return {&Relay<I>...};
}

constexpr auto kRelays = MakeRelays(std::make_index_sequence<kMaxRooms>{});

} // namespace

std::string MjpegPart(const unsigned char* jpeg, size_t size)
{
    // Content-Length counts the picture alone; the line break after it belongs to the multipart
    // framing.
    std::string part = std::string("--") + kMjpegBoundary + "\r\nContent-Type: image/jpeg\r\nContent-Length: " +
                       std::to_string(size) + "\r\n\r\n";
    part.reserve(part.size() + size + 2);
    part.append(reinterpret_cast<const char*>(jpeg), size);
    part += "\r\n";
    return part;
}

CVideoFeed::CVideoFeed(int slot, std::string host, int basePort, int logLevel)
    : m_nSlot(slot), m_strHost(std::move(host)), m_nBasePort(basePort), m_nLogLevel(logLevel)
{
    m_jpeg = tjInitCompress();
}

CVideoFeed::~CVideoFeed()
{
    Stop();
    if (m_jpeg != nullptr)
        tjDestroy(m_jpeg);
}

void CVideoFeed::Start()
{
    g_feeds[static_cast<size_t>(m_nSlot)] = this;
    m_thread = std::thread([this] { Run(); });
}

void CVideoFeed::Stop()
{
    {
        // Setting the flag under the lock keeps a waiter from testing it, missing the notify and
        // then going to sleep. Stop may run twice, as the destructor calls it again: the second
        // time there is no thread to join.
        std::lock_guard<std::mutex> lock(m_cs);
        m_bStop = true;
    }
    m_cvControl.notify_all();
    m_cvFrame.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    CVideoFeed* self = this;
    g_feeds[static_cast<size_t>(m_nSlot)].compare_exchange_strong(self, nullptr);
}

void CVideoFeed::Join()
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        ++m_nWatchers;
    }
    m_cvControl.notify_all();
}

void CVideoFeed::Leave()
{
    {
        std::lock_guard<std::mutex> lock(m_cs);
        --m_nWatchers;
        m_tLastLeave = std::chrono::steady_clock::now();
    }
    m_cvControl.notify_all();
}

CVideoFeed::Frame CVideoFeed::WaitFrame(uint64_t seq, std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock<std::mutex> lock(m_cs);
    // The number alone is not enough: closing the session drops m_latest but keeps m_nSeq, so a
    // caller with an older number must wait for a real picture.
    m_cvFrame.wait_until(lock, deadline, [&] { return m_bStop || (m_latest && m_nSeq > seq); });
    if (m_latest && m_nSeq > seq)
        return {m_nSeq, m_latest};
    return {seq, nullptr};
}

CVideoFeed::Status CVideoFeed::GetStatus() const
{
    std::lock_guard<std::mutex> lock(m_cs);
    return {m_nWatchers, m_bOpen, m_strTime, m_strError};
}

void CVideoFeed::DrawFrame(int width, int height, const unsigned char* rgb, size_t length)
{
    // The product is formed in size_t so that large sizes don't overflow int. A 320 x 240 picture
    // needs 230400 bytes.
    if (width <= 0 || height <= 0 || length < static_cast<size_t>(width) * static_cast<size_t>(height) * 3)
        return;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        if (m_nWatchers == 0)
            return; // lingering before the hang-up: nobody to encode for
    }
    std::shared_ptr<const std::string> part;
    {
        // Encoding has its own lock, so watchers and the control thread can use m_cs while a
        // picture is compressed.
        std::lock_guard<std::mutex> lock(m_csEncode);
        if (m_jpeg == nullptr)
            return;
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(m_jpeg, rgb, width, 0, height, TJPF_RGB, &jpeg, &size, TJSAMP_420, kJpegQuality,
                        TJFLAG_FASTDCT) != 0) {
            tjFree(jpeg);
            return;
        }
        part = std::make_shared<const std::string>(MjpegPart(jpeg, size));
        tjFree(jpeg);
    }
    const std::string now = NowText();
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_latest = std::move(part);
        ++m_nSeq;
        m_strTime = now;
    }
    m_cvFrame.notify_all();
}

void CVideoFeed::OnEvent(int event, int)
{
    // The service hung up or the connection broke.
    if (event != lumacast::EVENT_SESSION_END)
        return;
    {
        std::lock_guard<std::mutex> lock(m_cs);
        // Only the flag is set here, on the library's thread; closing is left to Run, which owns
        // m_comm.
        m_bEnded = true;
    }
    m_cvControl.notify_all();
}

bool CVideoFeed::Open()
{
    m_comm = std::make_unique<CCommunicateInterface>();
    m_comm->SetLogLevel(m_nLogLevel);
    m_comm->SetShowVideoHwnd(this, nullptr);
    m_comm->SetVideoAutoConnectMode(0);
    m_comm->RegisterCallBack(kRelays[static_cast<size_t>(m_nSlot)]);
    if (m_nBasePort > 0 && m_comm->ConnectToServer(m_strHost.c_str(), static_cast<unsigned short>(m_nBasePort)) &&
        m_comm->VideoRequest())
        return true;
    // The error text is fetched before the disconnect and the reset, because it comes from the
    // object they tear down.
    const std::string error =
        m_nBasePort > 0 ? platform::GbkToUtf8(m_comm->GetLastErrorString()) : "no camera port for this room";
    m_comm->DisConnectServer();
    m_comm.reset();
    std::lock_guard<std::mutex> lock(m_cs);
    m_strError = error;
    return false;
}

void CVideoFeed::Close()
{
    if (!m_comm)
        return;
    m_comm->CutVideo();
    m_comm->DisConnectServer();
    m_comm.reset();
}

void CVideoFeed::Run()
{
    using Clock = std::chrono::steady_clock;
    Clock::time_point retryAt = Clock::now();
    std::unique_lock<std::mutex> lock(m_cs);
    while (!m_bStop) {
        const bool wantOpen = m_nWatchers > 0 && !m_bOpen && Clock::now() >= retryAt;
        const bool wantClose =
            m_bOpen && (m_bEnded || (m_nWatchers == 0 && Clock::now() - m_tLastLeave >= kLinger));
        if (wantOpen) {
            // Cleared before Open and not after it, so that an end reported while the session is
            // still being set up is kept and closes it on the next round.
            m_bEnded = false;
            lock.unlock();
            const bool opened = Open();
            lock.lock();
            m_bOpen = opened;
            if (opened)
                m_strError.clear();
            else
                retryAt = Clock::now() + kRetry;
            continue;
        }
        if (wantClose) {
            const bool ended = m_bEnded;
            m_bOpen = false;
            lock.unlock();
            Close();
            lock.lock();
            // A watcher who joins later must not be shown the last picture of the old session.
            // m_nSeq keeps counting, so numbers held by running streams stay valid.
            m_latest.reset();
            // Only a session ended by the other side delays the next opening; after a normal
            // hang-up a new watcher gets one at once.
            if (ended)
                retryAt = Clock::now() + kRetry;
            continue;
        }
        // Nobody notifies when the linger or retry time runs out, hence the bounded wait: with a
        // linger of 5 seconds the hang-up comes up to about half a second later.
        m_cvControl.wait_for(lock, std::chrono::milliseconds(500));
    }
    m_bOpen = false;
    lock.unlock();
    Close();
}

} // namespace orv::web
