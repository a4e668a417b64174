/*
 * Runs a configured command when the alarm or the controller's reachability changes. Each poll
 * round is compared with the remembered state, and the differences become events in a bounded
 * queue; a worker thread takes them out one at a time and runs the command for each, logging its
 * output and how it ended. The mutex guards the queue, the state and the run flags, and it is not
 * held while a command runs. A stop discards the waiting events and cuts the running command
 * short, so it does not wait for the full timeout.
 */
#include "service/notify/AlarmNotifier.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/log/Log.h"
#include "platform/CodePage.h"

extern char** environ;

namespace orv {

namespace {

using Clock = std::chrono::steady_clock;

// How long a stop lets a running command end on SIGTERM before SIGKILL.
constexpr int kStopGraceMs = 1000;
// After the command has ended, how long its output is still collected from
// programs it left behind that hold the pipe open.
constexpr int kOutputTailMs = 200;
// The output is logged line by line; longer lines are logged in pieces.
constexpr size_t kMaxOutputLine = 1024;
// A command that floods its output must not flood the log: past this much
// or this many lines, the rest is read and dropped with one record.
constexpr size_t kMaxOutputLogged = 16 * 1024;
constexpr int kMaxOutputLines = 200;
// The longest single wait in RunOne's loop, so an ended command, a timeout or a stop is noticed
// after about this time.
constexpr int kPollStepMs = 20;

// Variables of the service's own that the command must not take over: the
// systemd notify socket would let it speak for the service.
bool KeepInherited(const char* entry)
{
    // Entries ending in "=" match one variable exactly, while "ORVELLE_" matches every name that
    // begins so. Dropping those keeps an inherited value from standing beside the event's own, or
    // in place of a reading the event leaves out.
    static const char* const kDropped[] = {"NOTIFY_SOCKET=", "LISTEN_FDS=", "LISTEN_PID=", "LISTEN_FDNAMES=",
                                           "WATCHDOG_USEC=", "WATCHDOG_PID=", "ORVELLE_"};
    for (const char* prefix : kDropped)
        if (std::strncmp(entry, prefix, std::strlen(prefix)) == 0)
            return false;
    return true;
}

std::string LocalTimeText(std::time_t t)
{
    // localtime_r fills a local struct, so other threads converting times do not disturb it.
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local);
    return buf;
}

bool IsAlarm(const std::string& gbk)
{
    return !gbk.empty() && gbk != platform::GBK("正常");
}

std::string AlarmUtf8(const std::string& gbk)
{
    // The command gets "正常" for no alarm, never an empty argument or variable.
    return IsAlarm(gbk) ? platform::GbkToUtf8(gbk) : std::string("正常");
}

// Builds the name, the alarm text and the variables of one event. "before" must still hold the old
// state, as ORVELLE_PREVIOUS_ALARM is taken from it; callers therefore change the state only after
// this call.
NotifyEvent MakeEvent(const char* name, const PollRoundReport& round, const CAlarmNotifier::State& before,
                      const std::string& alarmGbk, int alarmCode, bool withReadings)
{
    NotifyEvent e;
    e.strName = name;
    e.strAlarmUtf8 = AlarmUtf8(alarmGbk);
    auto& env = e.environment;
    env.push_back("ORVELLE_EVENT=" + e.strName);
    env.push_back("ORVELLE_ALARM=" + e.strAlarmUtf8);
    env.push_back("ORVELLE_ALARM_CODE=" + std::to_string(alarmCode));
    env.push_back("ORVELLE_PREVIOUS_ALARM=" + AlarmUtf8(before.strAlarmGbk));
    env.push_back("ORVELLE_TIME=" + LocalTimeText(round.tTime));
    env.push_back(std::string("ORVELLE_CONTROLLER_UP=") + (round.bControllerUp ? "1" : "0"));
    // False for a lost controller, whose round has no readings to pass on. Variables for readings
    // that are not known are left out, so a script has to allow for their absence.
    if (withReadings) {
        env.push_back("ORVELLE_TEMP_CABINET=" + std::to_string(round.nChassisTemp));
        env.push_back("ORVELLE_HUMIDITY=" + std::to_string(round.nChassisHumidity));
        if (round.bRefrigerantKnown)
            env.push_back("ORVELLE_TEMP_REFRIGERANT=" + std::to_string(round.nRefrigerantTemp));
        env.push_back("ORVELLE_TEMP_AUX=" + round.AuxTempText());
        if (round.bOutdoorKnown)
            env.push_back("ORVELLE_TEMP_OUTDOOR=" + std::to_string(round.nOutdoorTemp));
        env.push_back(std::string("ORVELLE_MAINS_PRESENT=") + (round.bMainsPresent ? "1" : "0"));
        env.push_back(std::string("ORVELLE_DOOR_OPEN=") + (round.bDoorOpen ? "1" : "0"));
        env.push_back(std::string("ORVELLE_DAMPER_OPEN=") + (round.bDamperOpen ? "1" : "0"));
        env.push_back("ORVELLE_WATCHDOG_COUNT=" + std::to_string(round.nWatchdogCount));
        env.push_back("ORVELLE_CALL_STATUS=" + std::to_string(round.nCallStatus));
    }
    return e;
}

// Logs the command's output a line at a time (GBK, as every record).
class OutputLines {
public:
    explicit OutputLines(std::string event) : m_event(std::move(event)) {}
    void Add(const char* data, size_t n)
    {
        // Once the log limit is reached the remaining bytes are ignored, but the caller goes on
        // reading so that the command does not block on a full pipe.
        for (size_t i = 0; i < n && !m_bFull; ++i) {
            if (data[i] == '\n') {
                Emit();
            } else {
                m_line.push_back(data[i]);
                if (m_line.size() >= kMaxOutputLine)
                    Emit();
            }
        }
    }
    // Logs a last line that had no line feed at its end.
    void Finish()
    {
        if (!m_line.empty() && !m_bFull)
            Emit();
    }

private:
    void Emit()
    {
        if (!m_line.empty() && m_line.back() == '\r')
            m_line.pop_back();
        // The 1 stands for the line feed, so empty lines count too. With full pieces of 1024 bytes
        // the size limit is reached at the 16th (16 * 1025 = 16400, over 16384); short lines stop
        // at 200.
        m_nLogged += m_line.size() + 1;
        ++m_nLines;
        ORV_LOG_STR(LOG_INFO, "notify " + m_event + " output: " + platform::Utf8ToGbk(m_line));
        m_line.clear();
        if (m_nLogged >= kMaxOutputLogged || m_nLines >= kMaxOutputLines) {
            m_bFull = true;
            ORV_LOG(LOG_INFO, "notify %s output: %d lines logged; the rest is not logged", m_event.c_str(), m_nLines);
        }
    }
    std::string m_event;
    std::string m_line;
    size_t m_nLogged = 0;
    int m_nLines = 0;
    bool m_bFull = false;
};

// True once the child has ended; it is left unreaped.
bool HasEnded(pid_t pid)
{
    siginfo_t info;
    // With WNOHANG, waitid also returns 0 when the child is still running. The cleared si_pid then
    // stays 0, which tells the two cases apart.
    std::memset(&info, 0, sizeof info);
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

int MsSince(Clock::time_point t)
{
    // The steady clock keeps timeouts right when the system time is set.
    return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

} // namespace

CAlarmNotifier::CAlarmNotifier(NotifySettings settings) : m_settings(std::move(settings)) {}

CAlarmNotifier::~CAlarmNotifier()
{
    // Joins the worker if it still runs; destroying a joinable std::thread would end the process.
    Stop();
}

bool CAlarmNotifier::Start()
{
    if (!Enabled() || m_thread.joinable())
        return false;
    // Only logged, not a reason to refuse: the command may be put in place later, and each run
    // reports its own failure to start.
    if (::access(m_settings.strCommand.c_str(), X_OK) != 0)
        ORV_LOG(LOG_ERROR, "notify command %s cannot be run yet: %s", m_settings.strCommand.c_str(),
                std::strerror(errno));
    ORV_LOG(LOG_INFO, "notify command %s, timeout %d s", m_settings.strCommand.c_str(), m_settings.nTimeoutSeconds);
    // Cleared before the thread exists; left over from an earlier Stop it would end the first
    // command at once.
    m_bStopNow = false;
    // The worker waits for this mutex before it looks at the flags, so it begins with m_bStop and
    // m_bRunning both set for running.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = false;
    m_thread = std::thread(&CAlarmNotifier::Worker, this);
    m_bRunning = true;
    return true;
}

void CAlarmNotifier::Stop()
{
    if (!m_thread.joinable())
        return;
    size_t dropped = 0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        // From here on Post refuses events, so nothing can enter the queue after it has been
        // emptied.
        m_bRunning = false;
        dropped = m_queue.size();
        m_queue.clear();
    }
    // RunOne looks at this flag in its loop without taking the mutex; it is what ends a command
    // already running. The condition variable reaches only an idle worker.
    m_bStopNow = true;
    m_wake.notify_all();
    // Joined with the mutex released, since the worker needs it to see the stop.
    m_thread.join();
    if (dropped > 0) {
        m_nDropped += dropped;
        ORV_LOG(LOG_ERROR, "notify: stopped with %d events not run", static_cast<int>(dropped));
    }
}

size_t CAlarmNotifier::Queued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size();
}

uint64_t CAlarmNotifier::Accepted() const
{
    // The worker counts a start under this lock as the event leaves the queue.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_queue.size() + m_nStarted.load();
}

// Compares one round with the state, updates the state and returns the events in the order they
// are to run. Example: alarm A is active and the controller goes silent, giving controller-lost
// with A. If it comes back without an alarm, controller-found and then clear follow; if A is still
// there, only controller-found.
std::vector<NotifyEvent> CAlarmNotifier::EventsOf(const PollRoundReport& round, State* state)
{
    std::vector<NotifyEvent> events;
    if (!round.bControllerUp) {
        if (state->bControllerUp) {
            // The last alarm read is the one the operator knows of.
            events.push_back(
                MakeEvent("controller-lost", round, *state, state->strAlarmGbk, state->nAlarmCode, false));
            state->bControllerUp = false;
        }
        // The remembered alarm stays as it was, so the first round after the loss is compared with
        // the last alarm really read. Further failed rounds give no events.
        return events;
    }
    // Empty text and "正常" are both turned into an empty string, so a change from one to the other
    // is no event.
    const std::string alarm = IsAlarm(round.strAlarmGbk) ? round.strAlarmGbk : std::string();
    if (!state->bControllerUp) {
        events.push_back(MakeEvent("controller-found", round, *state, alarm, round.nAlarmCode, true));
        state->bControllerUp = true;
    }
    if (alarm != state->strAlarmGbk) {
        events.push_back(MakeEvent(alarm.empty() ? "clear" : "alarm", round, *state, alarm, round.nAlarmCode, true));
        state->strAlarmGbk = alarm;
    }
    // Only the text decides whether there is an event; a new code under the same text is just
    // remembered for a later controller-lost.
    state->nAlarmCode = alarm.empty() ? 0 : round.nAlarmCode;
    return events;
}

void CAlarmNotifier::OnPollRound(const PollRoundReport& round)
{
    if (!Enabled())
        return;
    std::vector<NotifyEvent> events;
    {
        // The state is compared and updated under the lock, which is released before Post: Post
        // takes the same mutex, and locking it twice would deadlock.
        std::lock_guard<std::mutex> lock(m_mutex);
        events = EventsOf(round, &m_state);
    }
    for (NotifyEvent& e : events)
        Post(std::move(e));
}

bool CAlarmNotifier::Post(NotifyEvent event)
{
    if (!Enabled())
        return false;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bRunning)
            return false;
        // At the limit the oldest event makes room, so the newest state still reaches the command.
        // The record is written before pop_front because "old" refers into the queue.
        if (m_queue.size() >= kQueueLimit) {
            const NotifyEvent& old = m_queue.front();
            ORV_LOG_STR(LOG_ERROR, "notify queue full (" + std::to_string(kQueueLimit) + "): dropped the oldest event " +
                                       old.strName + " " + platform::Utf8ToGbk(old.strAlarmUtf8));
            m_queue.pop_front();
            ++m_nDropped;
        }
        m_queue.push_back(std::move(event));
    }
    // Notified after the unlock, so the woken worker does not run straight into a held mutex.
    m_wake.notify_one();
    return true;
}

void CAlarmNotifier::Worker()
{
    for (;;) {
        NotifyEvent event;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_bStop || !m_queue.empty(); });
            // Tested before the queue: a stop goes ahead of waiting events.
            if (m_bStop)
                return;
            event = std::move(m_queue.front());
            m_queue.pop_front();
            // Counted as it leaves the queue, so Queued() + Started() never drops.
            ++m_nStarted;
        }
        // Without the lock, so Post and OnPollRound never wait for a command to end.
        RunOne(event);
        // Counts a command that could not be started as well, since RunOne returns in that case
        // too.
        ++m_nFinished;
    }
}

// Starts the command for one event and stays until it has ended, forwarding its output to the log.
// One loop watches the child, the timeout, the stop flag and the pipe together.
void CAlarmNotifier::RunOne(const NotifyEvent& event)
{
    const std::string& path = m_settings.strCommand;
    const std::string what = "notify " + event.strName + " " + platform::Utf8ToGbk(event.strAlarmUtf8);

    // The command sees the event name as its first argument and the alarm text as its second.
    // These are pointers into path and event, which have to stay unchanged until the spawn has
    // returned.
    std::vector<char*> argv = {const_cast<char*>(path.c_str()), const_cast<char*>(event.strName.c_str()),
                               const_cast<char*>(event.strAlarmUtf8.c_str()), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        if (KeepInherited(*e))
            envp.push_back(*e);
    for (const std::string& v : event.environment)
        envp.push_back(const_cast<char*>(v.c_str()));
    envp.push_back(nullptr);

    int out[2];
    // O_CLOEXEC keeps both pipe ends out of the child; the copies that dup2 makes as its stdout
    // and stderr do not carry the flag and stay open.
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ORV_LOG(LOG_ERROR, "%s: no pipe for its output: %s", what.c_str(), std::strerror(errno));
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A command that reads its stdin gets end of file at once and does not hang on the service's
    // input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Its own process group, so a timeout ends what it started too; the
    // service's blocked signals and handlers are not the command's.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    // Group 0 means a new group with the child's own pid as its id, which is why the signals below
    // go to -pid.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // The path is used as it stands, with no search in PATH. The error is the return value, not
    // errno.
    const int rc = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
    // The service's own write end is closed right after this; were it kept open, the read below
    // would never see the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(out[1]);
    if (rc != 0) {
        ::close(out[0]);
        ORV_LOG(LOG_ERROR, "%s: cannot start %s: %s", what.c_str(), path.c_str(), std::strerror(rc));
        return;
    }
    ORV_LOG(LOG_INFO, "%s: started %s (pid %d)", what.c_str(), path.c_str(), static_cast<int>(pid));

    OutputLines lines(event.strName);
    const auto started = Clock::now();
    const int timeoutMs = m_settings.nTimeoutSeconds * 1000;
    // A copy, because a stop may shorten the grace time for this run.
    int graceMs = m_settings.nKillGraceMs;
    bool eof = false, exited = false, termSent = false, killSent = false;
    Clock::time_point exitedAt, termAt;
    int status = 0;
    // Runs until the command has ended and its output is at an end, or the tail time is over. If
    // it exits after 500 ms but a background program holds the pipe, the loop leaves at about 700
    // ms.
    while (!exited || (!eof && MsSince(exitedAt) < kOutputTailMs)) {
        if (!exited && HasEnded(pid)) {
            // Still a zombie, so its group id cannot have been reused yet:
            // after a timeout, what it left in its group goes with it.
            if (termSent)
                ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            exited = true;
            exitedAt = Clock::now();
            continue;
        }
        if (!exited && !termSent && (MsSince(started) >= timeoutMs || m_bStopNow)) {
            if (m_bStopNow) {
                // A stop only ever shortens the grace time: 5000 ms becomes 1000, while 300 stays
                // 300.
                graceMs = std::min(graceMs, kStopGraceMs);
                ORV_LOG(LOG_ERROR, "%s: the service stops; SIGTERM to pid %d", what.c_str(), static_cast<int>(pid));
            } else {
                ORV_LOG(LOG_ERROR, "%s: still running after %d s; SIGTERM to pid %d", what.c_str(),
                        m_settings.nTimeoutSeconds, static_cast<int>(pid));
            }
            ::kill(-pid, SIGTERM);
            termSent = true;
            termAt = Clock::now();
        }
        if (!exited && termSent && !killSent && MsSince(termAt) >= graceMs) {
            ORV_LOG(LOG_ERROR, "%s: no end %d ms after SIGTERM; SIGKILL to pid %d", what.c_str(), graceMs,
                    static_cast<int>(pid));
            ::kill(-pid, SIGKILL);
            killSent = true;
        }
        // After end of file poll would return at once every time and the loop would spin, so it
        // sleeps for the step instead.
        if (eof) {
            ::usleep(kPollStepMs * 1000);
            continue;
        }
        pollfd p{out[0], POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollStepMs);
        // Also true when the last writer has closed the pipe; the read then returns 0 and sets
        // eof. An interrupted read is simply tried again on the next pass.
        if (ready > 0) {
            char buf[4096];
            const ssize_t n = ::read(out[0], buf, sizeof buf);
            if (n > 0)
                lines.Add(buf, static_cast<size_t>(n));
            else if (n == 0 || errno != EINTR)
                eof = true;
        }
    }
    lines.Finish();
    ::close(out[0]);

    // Measured after the loop, so it includes the time spent on leftover output, up to about 200
    // ms more than the command itself took.
    const int ms = MsSince(started);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        ORV_LOG(LOG_INFO, "%s: exit status 0 after %d ms", what.c_str(), ms);
    else if (WIFEXITED(status))
        ORV_LOG(LOG_ERROR, "%s: exit status %d after %d ms", what.c_str(), WEXITSTATUS(status), ms);
    else if (WIFSIGNALED(status))
        ORV_LOG(LOG_ERROR, "%s: ended by signal %d after %d ms", what.c_str(), WTERMSIG(status), ms);
}

} // namespace orv
