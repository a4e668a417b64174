#pragma once
// The alarm command: an operator's program that Service starts when the
// alarm changes or the controller is lost or found again, like a UPS
// monitor's notify command. Off unless [Notify] command= names a program.
//
// The program is started without a shell (an argument vector: the event name
// "alarm", "clear", "controller-lost" or "controller-found", then the alarm
// text in UTF-8), with the round's readings in ORVELLE_* environment
// variables, standard input on /dev/null and its output in the service log at
// level 2. One runs at a time on the notifier's own thread; later events wait
// in a queue of 64 in order (when full, the oldest is dropped with a record).
// Past [Notify] timeout= seconds it gets SIGTERM, and SIGKILL a grace later.
// A missing, non-executable or failing program is logged and never holds up
// the poll.
//
// How the service uses it (service/CMakeLists.txt links orv_service_core
// with orv_notify and orv_metrics):
//   Run, before the poll thread starts:
//       m_notifier = std::make_unique<CAlarmNotifier>(settings.notify);  // ServiceSettings
//       m_notifier->Start();            // no thread when the command is empty
//   The poll thread, at the end of every round, successful or not:
//       m_notifier->OnPollRound(report);  // PollRoundReport of the round; returns at once
//       A round dropped because the service is stopping is no round: leave it
//       out (reported with bControllerUp = false it would read as a lost controller).
//   Stop (or Run on its way out, after the poll thread has been joined):
//       m_notifier->Stop();             // ends a running command, drops what waits
// OnPollRound and Post may be called from any thread, also while Stop runs;
// Start and Stop from one thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "service/notify/NotifySettings.h"
#include "service/report/PollRoundReport.h"

namespace orv {

struct NotifyEvent {
    std::string strName;                 // "alarm", "clear", "controller-lost", "controller-found"
    std::string strAlarmUtf8;            // the second argument
    std::vector<std::string> environment; // "ORVELLE_...=value" entries
};

class CAlarmNotifier {
public:
    static constexpr size_t kQueueLimit = 64;

    explicit CAlarmNotifier(NotifySettings settings);
    ~CAlarmNotifier();
    CAlarmNotifier(const CAlarmNotifier&) = delete;
    CAlarmNotifier& operator=(const CAlarmNotifier&) = delete;

    bool Enabled() const { return !m_settings.strCommand.empty(); }
    // Starts the worker thread; false (and no thread) when off or already started.
    bool Start();
    // Ends a running command (SIGTERM, SIGKILL after at most a second),
    // drops the queued events with a record, joins the thread.
    void Stop();

    // Turns a round into the events it causes (none, or one or two) and
    // queues them. The first round is compared with "controller up, no alarm".
    void OnPollRound(const PollRoundReport& round);
    // Queues one event; false when the notifier is off or stopped.
    bool Post(NotifyEvent event);

    // The events a round causes against the state before it (which it updates).
    struct State {
        bool bControllerUp = true; // the poll starts once the controller has answered
        std::string strAlarmGbk;   // empty: no alarm
        int nAlarmCode = 0;
    };
    static std::vector<NotifyEvent> EventsOf(const PollRoundReport& round, State* state);

    // For tests and the log: events started, finished and dropped so far.
    uint64_t Started() const { return m_nStarted.load(); }
    uint64_t Finished() const { return m_nFinished.load(); }
    uint64_t Dropped() const { return m_nDropped.load(); }
    size_t Queued() const;
    // Events taken in and not dropped: waiting or started, read in one step.
    uint64_t Accepted() const;

private:
    void Worker();
    void RunOne(const NotifyEvent& event);

    const NotifySettings m_settings;
    State m_state;                 // touched only by OnPollRound's caller
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<NotifyEvent> m_queue;
    bool m_bStop = false;                // the worker leaves
    bool m_bRunning = false;             // Start done, Stop not yet: events are taken
    std::atomic<bool> m_bStopNow{false}; // a running command is ended
    std::thread m_thread;
    std::atomic<uint64_t> m_nStarted{0};
    std::atomic<uint64_t> m_nFinished{0};
    std::atomic<uint64_t> m_nDropped{0};
};

} // namespace orv
