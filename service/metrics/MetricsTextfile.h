#pragma once
// The poll rounds as Prometheus metrics, in the text exposition format, in a
// file for node_exporter's textfile collector. Off unless [Metrics]
// textfile= names a file (it should end in .prom and sit in the collector's
// folder). Every write replaces the file atomically: a temporary file in the
// same folder, fsync, rename, so a reader sees the old round or the new one,
// never half of one. The writes run on the writer's own thread, so a slow
// disk never holds up the poll; a round that arrives while one is written
// replaces any round still waiting (only the newest matters).
//
// How the service uses it (service/CMakeLists.txt links orv_service_core
// with orv_notify and orv_metrics):
//   Run, before the poll thread starts:
//       m_metrics = std::make_unique<CMetricsTextfile>(settings.metrics);  // ServiceSettings
//       m_metrics->Start();              // no thread when textfile= is empty
//   The poll thread, at the end of every round, successful or not:
//       m_metrics->Submit(report);       // PollRoundReport of the round; returns at once
//       A round dropped because the service is stopping is no round: leave it
//       out (reported with bControllerUp = false it would read as a lost controller).
//   Stop (or Run on its way out, after the poll thread has been joined):
//       m_metrics->Stop();               // writes what waits, then joins
// Submit may be called from any thread, also while Stop runs; Start and Stop
// from one thread.
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "service/metrics/MetricsSettings.h"
#include "service/report/PollRoundReport.h"

namespace orv {

class CMetricsTextfile {
public:
    explicit CMetricsTextfile(MetricsSettings settings);
    ~CMetricsTextfile();
    CMetricsTextfile(const CMetricsTextfile&) = delete;
    CMetricsTextfile& operator=(const CMetricsTextfile&) = delete;

    bool Enabled() const { return !m_settings.strTextfile.empty(); }
    // Starts the writer thread; false (and no thread) when off or already started.
    bool Start();
    // Writes a round still waiting, then joins the thread.
    void Stop();
    // Hands over a round; returns at once.
    void Submit(const PollRoundReport& round);

    // The exposition text of a round. A round without the controller has no
    // readings and no alarm (stale values would look current); lastGoodTime
    // is the end of the last round that read the controller (0: none yet),
    // shown as orvelle_last_poll_timestamp_seconds. The settings add the
    // site's temperature limit.
    static std::string Render(const PollRoundReport& round, std::time_t lastGoodTime,
                              const MetricsSettings& settings = MetricsSettings());
    // Replaces path with text atomically. False (and the old file kept) on failure.
    static bool WriteAtomically(const std::string& path, const std::string& text, std::string* error);

    uint64_t Written() const;

private:
    void Writer();

    const MetricsSettings m_settings;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<PollRoundReport> m_pending;
    std::time_t m_tLastGood = 0;               // end of the last round that read the controller
    bool m_bStop = false;                      // the writer leaves once nothing waits
    bool m_bRunning = false;                   // Start done, Stop not yet: rounds are taken
    bool m_bFailing = false;                   // the last write failed (logged once until it works again)
    uint64_t m_nWritten = 0;
    std::thread m_thread;
};

} // namespace orv
