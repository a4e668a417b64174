#pragma once
// One room's live picture for every browser that watches it: one video
// session to the room's camera feed while at least one watcher is there,
// hung up a few seconds after the last one leaves. Each decoded frame is
// JPEG-encoded once into a part of multipart/x-mixed-replace; watchers take
// the newest part when they are ready for one (a slow one skips frames).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "lumacast/CommunicateInterface.h"

namespace orv::web {

constexpr const char* kMjpegBoundary = "orvframe";

class CVideoFeed : public IVideoSurface {
public:
    static constexpr std::chrono::seconds kLinger {5};
    static constexpr std::chrono::seconds kRetry {3};

    // slot: the room's index, which names its callback (0 .. kMaxRooms-1).
    CVideoFeed(int slot, std::string host, int basePort, int logLevel);
    ~CVideoFeed();
    CVideoFeed(const CVideoFeed&) = delete;
    CVideoFeed& operator=(const CVideoFeed&) = delete;

    void Start();
    // Hangs up and ends the control thread; wakes every watcher.
    void Stop();
    bool Stopping() const { return m_bStop; }

    void Join();
    void Leave();

    struct Frame {
        uint64_t nSeq = 0;
        std::shared_ptr<const std::string> part; // null: none newer in time
    };
    // The newest part after seq, waiting until the deadline for one.
    Frame WaitFrame(uint64_t seq, std::chrono::steady_clock::time_point deadline);

    struct Status {
        int nWatchers = 0;
        bool bOpen = false;
        std::string strTime;  // local time of the last frame, "YYYY-MM-DD HH:MM:SS"
        std::string strError; // UTF-8, the last failure to open the session
    };
    Status GetStatus() const;

    // The library's picture and events (its threads).
    void DrawFrame(int width, int height, const unsigned char* rgb, size_t length) override;
    void OnEvent(int event, int data);

private:
    void Run();
    bool Open();
    void Close();

    const int m_nSlot;
    const std::string m_strHost;
    const int m_nBasePort;
    const int m_nLogLevel;

    std::unique_ptr<CCommunicateInterface> m_comm; // the control thread's
    void* m_jpeg = nullptr;                        // the encoder, used on the library's frame thread
    std::mutex m_csEncode;

    mutable std::mutex m_cs;
    std::condition_variable m_cvControl;
    std::condition_variable m_cvFrame;
    int m_nWatchers = 0;
    std::chrono::steady_clock::time_point m_tLastLeave;
    bool m_bOpen = false;
    bool m_bEnded = false; // the session ended from the other side
    uint64_t m_nSeq = 0;
    std::shared_ptr<const std::string> m_latest;
    std::string m_strTime;
    std::string m_strError;
    std::atomic<bool> m_bStop {false};
    std::thread m_thread;
};

// The multipart part of one JPEG picture (boundary line, headers, picture).
std::string MjpegPart(const unsigned char* jpeg, size_t size);

} // namespace orv::web
