/*
 * Runs the real service against the controller simulator and keeps the metrics textfile it writes
 * in each state. Textfiles() starts it all on first use: TakeStates leads one service through the
 * normal, alarm, hot, watchdog and lost states, then TakeSlow starts a second one with a long
 * interval. A state is a change in the simulator followed by Take, which waits until the textfile
 * shows it. The order counts, since each state builds on the registers the one before left. The
 * first failure ends the run and comes back as text in error.
 */
#include "RoomTextfiles.h"

#include <ctime>
#include <string>

#include "tests/support/Files.h"
#include "tests/support/ServiceRig.h"
#include "tests/support/Wait.h"

namespace monitoringtest {

namespace {

constexpr uint8_t kAlarmRegister = 0x22;
constexpr uint8_t kTemperatureRegister = 0x68;
constexpr uint8_t kWatchdogRegister = 0x3F;

// Matches a whole line: the line breaks on both sides keep "orvelle_alarm_code 20" from matching
// "orvelle_alarm_code 200". The very first line of a text has no break before it and so never
// matches.
bool Has(const std::string& text, const std::string& line)
{
    return text.find("\n" + line + "\n") != std::string::npos;
}

// The first textfile that fits, with the age of its last good poll.
bool Take(const std::string& path, orvtest::Snapshot* out, const std::function<bool(const std::string&)>& fits)
{
    std::string text;
    // The text that passed the test is the one kept. Reading the file again could give a later
    // round.
    if (!orvtest::WaitFor([&] { return fits(text = orvtest::ReadAll(path)); }, 30000))
        return false;
    out->text = text;
    const orvtest::PromSample* last = nullptr;
    const std::vector<orvtest::PromSample> samples = orvtest::ParseSamples(text);
    for (const orvtest::PromSample& s : samples)
        if (s.name == orvtest::kLastPollMetric)
            last = &s;
    // The age is taken against the clock right after the match: a poll stamped 997 seen at 1000
    // gives 3. Without such a sample it is 0.
    out->ageSeconds = last ? static_cast<long long>(std::time(nullptr)) - std::stoll(last->value) : 0;
    return true;
}

std::string MetricsIni(const std::string& path)
{
    return "[Metrics]\r\ntextfile=" + path + "\r\ntemperaturelimit=" + std::to_string(kTemperatureLimit) + "\r\n";
}

// Round after round (timeinterval=0) while the simulator changes state.
std::string TakeStates(RoomTextfiles* t)
{
    orvtest::ServiceRig rig;
    const std::string prom = rig.Dir().File("orvelle.prom");
    orvtest::RigOptions options;
    options.paced = true; // the line's real speed, as on site
    options.timeInterval = 0;
    options.waitFirstPoll = false;
    options.extraIni = MetricsIni(prom);
    if (!rig.Start(options))
        return "the service does not start";
    // A value counts only in a textfile that also reports the controller as up. The returned test
    // holds its own copy of the line.
    auto upWith = [](const std::string& line) {
        return [line](const std::string& text) {
            return Has(text, "orvelle_controller_up 1") && Has(text, line);
        };
    };
    if (!Take(prom, &t->normal, upWith("orvelle_alarm_code 0")))
        return "no textfile of a normal round";
    // The textfile shows the code in decimal: 0xC8 is 200.
    rig.Sim().SetRegister(kAlarmRegister, 0xC8);
    if (!Take(prom, &t->alarm, upWith("orvelle_alarm_code 200")))
        return "no textfile with the alarm";
    // The alarm is cleared so that the heat stands alone. The two registers change one after the
    // other and a round may fall between them, so Take waits for both lines.
    rig.Sim().SetRegister(kAlarmRegister, 0);
    rig.Sim().SetRegister(kTemperatureRegister, 41);
    if (!Take(prom, &t->hot, [&](const std::string& s) {
            return upWith("orvelle_cabinet_temperature_celsius 41")(s) && Has(s, "orvelle_alarm_code 0");
        }))
        return "no textfile at 41 degrees";
    // Back to 24 degrees, which leaves the watchdog count as the value that moved.
    rig.Sim().SetRegister(kTemperatureRegister, 24);
    rig.Sim().SetRegister(kWatchdogRegister, 4);
    if (!Take(prom, &t->watchdog, [&](const std::string& s) {
            return upWith("orvelle_watchdog_events 4")(s) && Has(s, "orvelle_cabinet_temperature_celsius 24");
        }))
        return "no textfile with the watchdog moved";
    // Has to come last: nothing here ends the fault, so no later state could see the controller
    // up.
    rig.Sim().InjectFault(ctlsim::Fault::Silent, 1000000);
    if (!Take(prom, &t->lost, [](const std::string& s) { return Has(s, "orvelle_controller_up 0"); }))
        return "no textfile of a lost controller";
    return std::string();
}

// The first round of a service that polls every five minutes.
std::string TakeSlow(RoomTextfiles* t)
{
    orvtest::ServiceRig rig;
    const std::string prom = rig.Dir().File("orvelle.prom");
    orvtest::RigOptions options;
    // Given in minutes, while the metric is in seconds: 5 becomes 300.
    options.timeInterval = 5;
    options.waitFirstPoll = false;
    options.extraIni = MetricsIni(prom);
    if (!rig.Start(options))
        return "the service does not start";
    if (!Take(prom, &t->slow, [](const std::string& s) {
            return Has(s, "orvelle_controller_up 1") && Has(s, "orvelle_poll_interval_seconds 300");
        }))
        return "no textfile of the first round";
    return std::string();
}

} // namespace

const RoomTextfiles& Textfiles()
{
    // A local static is set up once, even with several threads calling. A failure is kept as well
    // and not tried again, and TakeSlow runs only after TakeStates succeeded.
    static const RoomTextfiles taken = [] {
        RoomTextfiles t;
        t.error = TakeStates(&t);
        if (t.error.empty())
            t.error = TakeSlow(&t);
        return t;
    }();
    return taken;
}

} // namespace monitoringtest
