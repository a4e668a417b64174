#pragma once
// One audio/video session of the engine: its flag and events, its send buffers and its threads.
//
// A session is only ever told to stop (Stop): the flag is cleared and every
// wait of its threads is woken, so a late thread of an old session cannot
// disturb the next one. Its threads start through Start, which refuses once
// the session has stopped, so the engine's reaper never misses one.
#include "lumacast/src/SendBuffers.h"
#include "lumacast/src/TcpTransfer/TcpTransfer.h"
#include "lumacast/src/Worker.h"
#include "platform/Event.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace lumacast {

class CSession {
public:
    // The session's threads.
    enum class Thread { CollectVideo, CollectAudio, SendVideo, SendAudio, RecvVideo, RecvAudio, RecvCommonMsg };

    CSession(uint64_t id, bool server, SOCKET socket) : m_nId(id), m_bServer(server), m_hSocket(socket) {}
    CSession(const CSession&) = delete;
    CSession& operator=(const CSession&) = delete;

    uint64_t Id() const { return m_nId; }
    // True on the camera side (a session of an accepted connection).
    bool IsServer() const { return m_bServer; }
    // The session's connection.
    SOCKET Socket() const { return m_hSocket; }
    // True until Stop.
    bool Running() const { return m_bSession; }

    // Ends the session's loops: clears the flag and wakes every wait.
    void Stop();
    // Pauses at most ms, less when the session stops.
    void WaitStop(int ms) { m_hStopEvent.Wait(ms); }
    // The collect threads' pause between grabs; ends early when the session stops.
    void WaitInterval(int ms) { m_hIntervalEvent.Wait(ms); }

    // The peer's answer to the video (1008) or sound (1009) parameters.
    void SetPeerVideoReady(uint32_t ready);
    void SetPeerAudioReady(uint32_t ready);
    // Waits at most ms for the peer's answer; true when the session runs and the peer is ready.
    bool WaitPeerVideoReady(int ms);
    bool WaitPeerAudioReady(int ms);

    // The receiving side's decoder and sound output, set up from the peer's parameters.
    bool VideoDecodeReady() const { return m_bVideoDecodeReady; }
    void SetVideoDecodeReady(bool ready) { m_bVideoDecodeReady = ready; }
    bool AudioPlayReady() const { return m_bAudioPlayReady; }
    void SetAudioPlayReady(bool ready) { m_bAudioPlayReady = ready; }
    // Set once the collect thread of the video runs; a camera reopened in the session feeds it again.
    bool CollectsVideo() const { return m_bCollectVideo; }
    void SetCollectsVideo() { m_bCollectVideo = true; }

    // The gates the video's receive and send threads pass on each round.
    void OpenVideoRecvGate() { m_hVideoRecvGate.Set(); }
    void WaitVideoRecvGate() { m_hVideoRecvGate.Wait(-1); }
    void OpenVideoSendGate() { m_hVideoSendGate.Set(); }
    void WaitVideoSendGate(int ms) { m_hVideoSendGate.Wait(ms); }

    CVideoSendBuffer& VideoSendBuf() { return m_videoSendBuf; }
    CAudioSendBuffer& AudioSendBuf() { return m_audioSendBuf; }
    void ClearSendFrameBuf();

    // Starts one of the session's threads; false once the session has
    // stopped, when that thread runs already or cannot be created.
    bool Start(Thread thread, std::function<void()> body);
    bool ThreadRunning(Thread thread) { return Worker(thread).Running(); }
    // How many of its threads run.
    int LiveThreads();
    // Waits for each thread, until `until` at the latest (or while it is in the host's callback).
    void WaitThreadsEnd(std::chrono::steady_clock::time_point until);
    // Waits at most ms for each thread but the common one (the caller) and joins those that ended.
    void JoinPipeline(int ms);
    // When the session has stopped and none of its threads runs (nor is the
    // caller), joins them all and returns true.
    bool JoinIfDone();
    void JoinAll();

private:
    static constexpr int kWorkers = 7;
    static_assert(static_cast<int>(Thread::RecvCommonMsg) == kWorkers - 1, "the common thread comes last");
    CWorker& Worker(Thread thread) { return *Workers(static_cast<int>(thread)); }
    CWorker* Workers(int i);

    const uint64_t m_nId;
    const bool m_bServer;
    const SOCKET m_hSocket;
    std::atomic<bool> m_bSession {true};

    platform::CEvent m_hStopEvent {true, false}; // set once, when the session stops
    platform::CEvent m_hIntervalEvent {true, false};
    platform::CEvent m_hPeerVideoReadyEvent {true, false};
    platform::CEvent m_hPeerAudioReadyEvent {true, false};
    platform::CEvent m_hVideoRecvGate {true, true};
    platform::CEvent m_hVideoSendGate {true, true};

    std::atomic<uint32_t> m_bPeerVideoReady {0};
    std::atomic<uint32_t> m_bPeerAudioReady {0};
    std::atomic<bool> m_bVideoDecodeReady {false};
    std::atomic<bool> m_bAudioPlayReady {false};
    std::atomic<bool> m_bCollectVideo {false};

    CVideoSendBuffer m_videoSendBuf;
    CAudioSendBuffer m_audioSendBuf;

    // Starting a thread against the reaper.
    std::mutex m_csStart;
    CWorker m_hCollectVideoThread, m_hCollectAudioThread, m_hSendVideoThread, m_hSendAudioThread;
    CWorker m_hRecvVideoThread, m_hRecvAudioThread, m_hRecvCommonMsgThread;
};

} // namespace lumacast
