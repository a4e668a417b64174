// One audio/video session: stopping it, its peer's answers and its threads.
#include "lumacast/src/Session.h"

#include <algorithm>

namespace lumacast {

CWorker* CSession::Workers(int i)
{
    CWorker* all[kWorkers] = {&m_hCollectVideoThread, &m_hCollectAudioThread, &m_hSendVideoThread,
                              &m_hSendAudioThread,    &m_hRecvVideoThread,    &m_hRecvAudioThread,
                              &m_hRecvCommonMsgThread};
    return all[i];
}

void CSession::Stop()
{
    m_bSession = false;
    for (platform::CEvent* e : {&m_hStopEvent, &m_hIntervalEvent, &m_hPeerVideoReadyEvent, &m_hPeerAudioReadyEvent})
        e->Set();
    m_videoSendBuf.Wake();
    m_audioSendBuf.Wake();
    m_hVideoRecvGate.Set();
    m_hVideoSendGate.Set();
}

void CSession::SetPeerVideoReady(uint32_t ready)
{
    m_bPeerVideoReady = ready;
    m_hPeerVideoReadyEvent.Set();
}

void CSession::SetPeerAudioReady(uint32_t ready)
{
    m_bPeerAudioReady = ready;
    m_hPeerAudioReadyEvent.Set();
}

bool CSession::WaitPeerVideoReady(int ms)
{
    m_hPeerVideoReadyEvent.Wait(ms);
    return m_bSession && m_bPeerVideoReady != 0;
}

bool CSession::WaitPeerAudioReady(int ms)
{
    m_hPeerAudioReadyEvent.Wait(ms);
    return m_bSession && m_bPeerAudioReady != 0;
}

void CSession::ClearSendFrameBuf()
{
    m_videoSendBuf.Clear();
    m_audioSendBuf.Clear();
}

bool CSession::Start(Thread thread, std::function<void()> body)
{
    std::lock_guard<std::mutex> lock(m_csStart);
    if (!m_bSession)
        return false;
    return Worker(thread).Start(std::move(body));
}

int CSession::LiveThreads()
{
    int n = 0;
    for (int i = 0; i < kWorkers; ++i)
        n += Workers(i)->Running() ? 1 : 0;
    return n;
}

void CSession::WaitThreadsEnd(std::chrono::steady_clock::time_point until)
{
    for (int i = 0; i < kWorkers; ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        Workers(i)->WaitEnd(static_cast<int>(std::max<long>(0, left.count())));
    }
}

void CSession::JoinPipeline(int ms)
{
    // The common thread is the last of the workers.
    for (int i = 0; i < kWorkers - 1; ++i)
        if (Workers(i)->WaitEnd(ms))
            Workers(i)->Join();
}

bool CSession::JoinIfDone()
{
    std::lock_guard<std::mutex> start(m_csStart);
    if (m_bSession)
        return false;
    for (int i = 0; i < kWorkers; ++i)
        if (Workers(i)->Running() || Workers(i)->IsSelf())
            return false;
    for (int i = 0; i < kWorkers; ++i)
        Workers(i)->Join();
    return true;
}

void CSession::JoinAll()
{
    for (int i = 0; i < kWorkers; ++i)
        Workers(i)->Join();
}

} // namespace lumacast
