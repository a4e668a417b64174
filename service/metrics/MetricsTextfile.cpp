/*
 * Turns finished poll rounds into a Prometheus text file, written on a thread of its own. A poll
 * round enters through Submit, which leaves it in a one-place slot under the mutex and wakes the
 * writer; the writer takes it out, renders it to text and swaps the file in without holding the
 * lock. Start has to come before the first round, as rounds are refused until then, and Stop lets
 * a waiting round be written before it joins. The time of the last good round is kept beside the
 * slot, so it outlives rounds that are replaced or that failed.
 */
#include "service/metrics/MetricsTextfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "platform/ModulePath.h"
#include "platform/WriteFully.h"

namespace orv {

namespace {

// Collects the exposition text piece by piece. The format wants a metric's samples right after its
// HELP and TYPE lines, so callers finish one family before they open the next.
class Exposition {
public:
    // HELP and TYPE of a metric; its samples follow.
    void Family(const char* name, const char* type, const char* help)
    {
        m_text += "# HELP ";
        m_text += name;
        m_text += ' ';
        m_text += help;
        m_text += "\n# TYPE ";
        m_text += name;
        m_text += ' ';
        m_text += type;
        m_text += '\n';
    }
    // The labels come ready made, braces included, with their values already passed through
    // LabelValue; nothing is escaped here.
    void Sample(const char* name, const std::string& value, const std::string& labels = std::string())
    {
        m_text += name;
        m_text += labels;
        m_text += ' ';
        m_text += value;
        m_text += '\n';
    }
    // With present false the family is still announced but has no sample, so a reading that is not
    // known shows as absent and not as a made-up 0.
    void Gauge(const char* name, const char* help, bool present, const std::string& value)
    {
        Family(name, "gauge", help);
        if (present)
            Sample(name, value);
    }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// Callers cast integers to long long because a plain int would fit this overload and the double
// one equally well and would not compile.
std::string Number(long long v)
{
    return std::to_string(v);
}

std::string Number(double v)
{
    // Four decimals, fixed: a limit of 35.5 becomes "35.5000". snprintf cuts off what does not fit
    // in the buffer, so the result is always terminated.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.4f", v);
    return buf;
}

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& utf8)
{
    std::string out;
    // Going byte by byte is fine for UTF-8, since the bytes of a multi-byte character are never
    // equal to a backslash, quote or line feed.
    for (char c : utf8) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

} // namespace

// The settings are const from here on, so the writer thread and the callers read them without the
// lock.
CMetricsTextfile::CMetricsTextfile(MetricsSettings settings) : m_settings(std::move(settings)) {}

CMetricsTextfile::~CMetricsTextfile()
{
    // A std::thread destroyed while joinable ends the process, so the writer is always joined here
    // if nobody called Stop.
    Stop();
}

std::string CMetricsTextfile::Render(const PollRoundReport& r, std::time_t lastGoodTime,
                                     const MetricsSettings& settings)
{
    // Every reading hangs on this flag: after a failed round the fields may hold old or default
    // values, and none of them gets a sample.
    const bool up = r.bControllerUp;
    Exposition e;
    e.Gauge("orvelle_cabinet_temperature_celsius", "Cabinet temperature (main sensor) in degrees Celsius.", up,
            Number(static_cast<long long>(r.nChassisTemp)));
    e.Gauge("orvelle_cabinet_humidity_percent", "Cabinet relative humidity in percent.", up,
            Number(static_cast<long long>(r.nChassisHumidity)));
    e.Gauge("orvelle_refrigerant_temperature_celsius", "Refrigerant temperature in degrees Celsius.",
            up && r.bRefrigerantKnown, Number(static_cast<long long>(r.nRefrigerantTemp)));
    e.Gauge("orvelle_auxiliary_temperature_celsius", "Auxiliary sensor temperature in degrees Celsius.", up,
            r.AuxTempText());
    e.Gauge("orvelle_outdoor_temperature_celsius", "Outdoor unit temperature in degrees Celsius.",
            up && r.bOutdoorKnown, Number(static_cast<long long>(r.nOutdoorTemp)));
    e.Gauge("orvelle_mains_present", "1 when mains power is present, 0 during a power failure.", up,
            r.bMainsPresent ? "1" : "0");
    e.Gauge("orvelle_door_open", "1 when the cabinet door is open.", up, r.bDoorOpen ? "1" : "0");
    e.Gauge("orvelle_damper_open", "1 when the damper is open.", up, r.bDamperOpen ? "1" : "0");
    e.Gauge("orvelle_watchdog_events", "The controller's watchdog count: times its watchdog fired (one byte, it wraps).", up,
            Number(static_cast<long long>(r.nWatchdogCount)));
    e.Gauge("orvelle_call_status", "The controller's call status value.", up,
            Number(static_cast<long long>(r.nCallStatus)));

    e.Family("orvelle_alarm", "gauge", "1 for the controller's current alarm, by its text; absent when there is none.");
    // No text and the text "正常" both count as no alarm. The comparison is made in GBK, as the
    // report carries it; only the label is converted to UTF-8.
    const bool alarm = up && !r.strAlarmGbk.empty() && r.strAlarmGbk != platform::GBK("正常");
    if (alarm)
        e.Sample("orvelle_alarm", "1", "{text=\"" + LabelValue(platform::GbkToUtf8(r.strAlarmGbk)) + "\"}");
    // The code follows the same test as the text, so the two cannot disagree: without an alarm it
    // is 0 whatever nAlarmCode holds.
    e.Gauge("orvelle_alarm_code", "The controller's current alarm code (0: none).", up,
            Number(static_cast<long long>(alarm ? r.nAlarmCode : 0)));

    // Present even in a failed round, so that a lost controller reads as 0 and not as a missing
    // metric.
    e.Gauge("orvelle_controller_up", "1 when the last poll round read every reading from the controller.", true,
            up ? "1" : "0");
    e.Gauge("orvelle_last_poll_timestamp_seconds",
            "Unix time of the end of the last poll round that read the controller.", lastGoodTime != 0,
            Number(static_cast<long long>(lastGoodTime)));
    // Minutes to seconds, so 5 gives 300. Negative intervals count as 0, and the cast comes before
    // the multiplication so that it is done in long long.
    e.Gauge("orvelle_poll_interval_seconds", "The pause the poll takes between two rounds (timeinterval).", true,
            Number(static_cast<long long>(std::max(r.nPollIntervalMinutes, 0)) * 60));
    // The 0 from value_or only keeps the argument valid; without a limit no sample is written, so
    // it never reaches the file.
    e.Gauge("orvelle_cabinet_temperature_limit_celsius",
            "The cabinet temperature above which the site wants an alert (temperaturelimit).",
            settings.dTemperatureLimit.has_value(), Number(settings.dTemperatureLimit.value_or(0)));
    e.Family("orvelle_poll_rounds_total", "counter", "Poll rounds since the service started.");
    e.Sample("orvelle_poll_rounds_total", Number(static_cast<long long>(r.nRounds)));
    e.Family("orvelle_failed_exchanges_total", "counter",
             "Serial exchanges with the controller that got no valid answer since the service started.");
    e.Sample("orvelle_failed_exchanges_total", Number(static_cast<long long>(r.nFailedExchanges)));
    e.Family("orvelle_rediscoveries_total", "counter",
             "Times the controller was searched for and found again since the service started.");
    e.Sample("orvelle_rediscoveries_total", Number(static_cast<long long>(r.nRediscoveries)));
    return e.Text();
}

bool CMetricsTextfile::WriteAtomically(const std::string& path, const std::string& text, std::string* error)
{
    // Reads errno, so it has to run before another call can change it; the error paths below save
    // and restore errno around their cleanup for this reason.
    auto fail = [&](const char* step) {
        if (error != nullptr)
            *error = std::string(step) + ": " + std::strerror(errno);
        return false;
    };
    std::string folder = platform::PathParent(path);
    if (folder.empty())
        folder = ".";
    // A hidden name without .prom: the collector reads only *.prom files.
    std::string temp = folder + "/." + platform::PathLastComponent(path) + ".XXXXXX";
    // mkostemp fills in the X's in place, so temp holds the real name afterwards. It creates the
    // file for the owner alone, hence the fchmod that follows.
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return fail("create the temporary file");
    // The collector runs as another user.
    if (::fchmod(fd, 0644) != 0 || !platform::WriteFully(fd, text) || ::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        errno = saved;
        return fail("write the temporary file");
    }
    if (::close(fd) != 0) {
        ::unlink(temp.c_str());
        return fail("close the temporary file");
    }
    // Both names are in one folder and so on one file system, which rename needs to replace the
    // target in a single step.
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        return fail("rename over the textfile");
    }
    // The rename itself reaches the disk with the folder.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place by now, so a folder that cannot be opened or synced does
    // not turn the result into a failure.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

bool CMetricsTextfile::Start()
{
    if (!Enabled() || m_thread.joinable())
        return false;
    ORV_LOG(LOG_INFO, "metrics textfile %s", m_settings.strTextfile.c_str());
    if (!m_settings.strBadTemperatureLimit.empty())
        ORV_LOG(LOG_ERROR, "metrics: temperaturelimit=%s is no temperature in degrees Celsius; the file has no limit",
                m_settings.strBadTemperatureLimit.c_str());
    // Held until m_bRunning is set: the new thread stops at this mutex first, and a Submit sees
    // the writer either not started or fully started.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bStop = false;
    m_thread = std::thread(&CMetricsTextfile::Writer, this);
    m_bRunning = true;
    return true;
}

void CMetricsTextfile::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        // The flag changes under the mutex, so the writer cannot miss the wake-up between testing
        // its condition and going to sleep.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        m_bRunning = false;
    }
    m_wake.notify_all();
    m_thread.join();
}

void CMetricsTextfile::Submit(const PollRoundReport& round)
{
    if (!Enabled())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_bRunning)
            return;
        // Kept here, not by the writer: a good round replaced while waiting still counts.
        if (round.bControllerUp)
            m_tLastGood = round.tTime;
        // Overwrites a round still waiting. If a good round ending at 100 is replaced by a failed
        // one, the file shows controller_up 0 with a last poll time of 100.
        m_pending = round;
    }
    m_wake.notify_one();
}

uint64_t CMetricsTextfile::Written() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nWritten;
}

void CMetricsTextfile::Writer()
{
    for (;;) {
        PollRoundReport round;
        std::time_t lastGood = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_bStop || m_pending.has_value(); });
            // The slot is tested and not m_bStop, so a round waiting at the stop is written first;
            // the next pass finds the slot empty and leaves.
            if (!m_pending.has_value())
                return; // stopped with nothing left to write
            round = std::move(*m_pending);
            // Moving the value out leaves the optional engaged; without the reset the same round
            // would be written over and over.
            m_pending.reset();
            lastGood = m_tLastGood;
        }
        std::string error;
        // Runs without the lock, so Submit waits at most for a short copy and never for the disk.
        const bool ok = WriteAtomically(m_settings.strTextfile, Render(round, lastGood, m_settings), &error);
        std::lock_guard<std::mutex> lock(m_mutex);
        if (ok) {
            ++m_nWritten;
            if (m_bFailing)
                ORV_LOG(LOG_INFO, "metrics textfile %s written again", m_settings.strTextfile.c_str());
            m_bFailing = false;
        } else if (!m_bFailing) {
            // Once per failure spell, not once a minute.
            ORV_LOG(LOG_ERROR, "metrics textfile %s: cannot %s", m_settings.strTextfile.c_str(), error.c_str());
            m_bFailing = true;
        }
    }
}

} // namespace orv
