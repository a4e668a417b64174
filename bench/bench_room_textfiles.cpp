// The metrics textfiles of a site's 50 rooms through promtool: 50 Service
// programs, each on a simulated controller of its own (some rooms in alarm,
// some too hot, some with their controller gone), every textfile checked by
// `promtool check metrics` and by the strict exposition check, and the
// site's alert rules tested on series made from all 50 with the alerts each
// room must raise. Prints the figures with their yardsticks; exits 1 when a
// file or the rules' test fails.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/service/metrics/ExpositionCheck.h"
#include "tests/support/Files.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/LogFiles.h"
#include "tests/support/PromSeries.h"
#include "tests/support/Promtool.h"
#include "tests/support/ServiceConfig.h"
#include "tests/support/SimController.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

// Runs a set of Room objects through fixed stages: ports chosen, controller and service started,
// textfile snapshots taken, everything stopped, snapshots checked. Each Room owns its folder,
// simulated controller and service process, and carries the two snapshots from one stage to the
// next. The checks read only those in-memory snapshots, so they run after the services have ended
// and their timings don't compete with them. What a room must show follows from its state and
// temperature, which set both the simulated registers and the alerts RulesTest expects, so the two
// sides have to change together.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The states repeat every ten rooms, so 50 gives 5 each of Alarm, Hot and Lost and 35 Normal.
// RunRulesTests takes room index 3 for its yardstick, so there must be at least 4.
constexpr int kRooms = 50;
// Goes into each service's settings and into the summary expected for a hot room. main keeps the
// other rooms at 20 to 27, below it.
constexpr int kTemperatureLimit = 30;
constexpr int kScrapeSeconds = 15; // Debian's prometheus.yml
// RulesTest spells the same text out once more in the alarm's expected labels; a change here has
// to be made there too.
constexpr const char* kDoorAlarm = "柜门已打开电话警报";

enum class State { Normal, Alarm, Hot, Lost };

// A room's Service program, started with its streams on /dev/null; killed
// and reaped if it is still there when the object goes.
class ServiceProcess {
public:
    ServiceProcess() = default;
    ~ServiceProcess()
    {
        if (m_pid > 0)
            WaitOrKill(0);
    }
    // Two objects holding one pid would both signal and reap it. This also makes Room impossible
    // to copy or move, so the vector of rooms is built at its full size and can't grow.
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    bool Start(const std::string& program)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        // File actions run in the order they were added: descriptor 1 must already be /dev/null
        // when 2 is made a copy of it.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        // After a failed spawn the pid's content is unspecified, so it is put back to the "no
        // child" value the other methods test for.
        if (rc != 0)
            m_pid = -1;
        return rc == 0;
    }
    // Asks it to stop (SIGTERM), as systemd would.
    void Terminate()
    {
        // The guard matters: kill with pid -1 would signal every process this user may signal.
        if (m_pid > 0)
            ::kill(m_pid, SIGTERM);
    }
    // Waits up to timeoutMs for its end, then kills it; reaped either way.
    void WaitOrKill(int timeoutMs)
    {
        if (m_pid <= 0)
            return;
        // The poll itself reaps the child once it has ended. The waitpid after it then returns -1,
        // as there is no such child any more, and the kill is skipped; only 0 means the child is
        // still running.
        orvtest::WaitFor([&] { return ::waitpid(m_pid, nullptr, WNOHANG) == m_pid; }, timeoutMs, 20);
        if (::waitpid(m_pid, nullptr, WNOHANG) == 0) { // still there
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        // Once reaped, the pid may be given to another process, so it is forgotten here; a later
        // Terminate or the destructor then does nothing.
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
};

// Members are destroyed in reverse order, so a service still running is killed before its
// controller and its folder go. Keep dir and controller declared ahead of service.
struct Room {
    int index = 0;
    State state = State::Normal;
    int temperature = 0;
    std::unique_ptr<orvtest::TempDir> dir;
    orvtest::SimPort controller;
    ServiceProcess service;
    int serverPort = 0, basePort = 0;
    std::string textfile;
    orvtest::Snapshot good, last; // the first good file, and the file in the room's state

    std::string Name() const
    {
        char name[16];
        std::snprintf(name, sizeof name, "%02d", index + 1);
        return std::string("机房") + name;
    }
    // The labels put on a room's series; index 3 gives instance pc4:9100 and room 机房04. Expected
    // writes the same instance, job and room in YAML form, and an alert matches only if both
    // agree.
    std::string Labels() const
    {
        return "instance=\"pc" + std::to_string(index + 1) + ":9100\",job=\"orvelle-rooms\",room=\"" + Name() + "\"";
    }
};

double Seconds(Clock::time_point from)
{
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// Matches a whole line, so a wanted value of 35 is not found in 35.5 or 350. The newline needed on
// both sides means a text's very first line, or a last line without its newline, does not count.
bool Has(const std::string& text, const std::string& line)
{
    return text.find("\n" + line + "\n") != std::string::npos;
}

// The program folder of a room's service: the program linked (or copied) in,
// its settings with free ports and the textfile.
bool LayOut(Room* r)
{
    const std::string folder = r->dir->File("svc");
    const std::string program = folder + "/Service";
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::filesystem::create_hard_link(std::string(ORV_BIN_DIR) + "/Service", program, ec);
    // A hard link can't cross file systems, so a temporary folder on another one gets a copy. The
    // copy sets ec anew, so the test below sees the result of whichever was tried last.
    if (ec)
        std::filesystem::copy_file(std::string(ORV_BIN_DIR) + "/Service", program, ec);
    if (ec)
        return false;
    r->textfile = r->dir->File("orvelle.prom");
    orvtest::ServiceConfig config;
    config.ports = {r->controller.Link()};
    config.serverPort = r->serverPort;
    config.timeInterval = 0; // round after round at the line's speed
    config.extra = "[BaseParam]\r\nBasePort=" + std::to_string(r->basePort) + "\r\n[Metrics]\r\ntextfile=" +
                   r->textfile + "\r\ntemperaturelimit=" + std::to_string(kTemperatureLimit) + "\r\n";
    return orvtest::WriteServiceConfig(folder, config);
}

bool StartRoom(Room* r)
{
    r->dir = std::make_unique<orvtest::TempDir>("orv-room");
    if (r->dir->Path().empty() || !r->controller.Start(*r->dir, "ctl", true))
        return false;
    // The registers are set before the service starts, so its first poll already finds the room's
    // state. TakeFiles waits for the temperature but not for the alarm, and so relies on this
    // order.
    r->controller.Sim().SetRegister(0x68, static_cast<uint8_t>(r->temperature));
    r->controller.Sim().SetRegister(0x78, static_cast<uint8_t>(40 + r->index % 30));
    if (r->state == State::Alarm)
        r->controller.Sim().SetRegister(0x22, 0xC8);
    if (!LayOut(r))
        return false;
    return r->service.Start(r->dir->File("svc/Service"));
}

// Two free loopback ports a room, all different: held bound until every one is chosen.
bool ChoosePorts(std::vector<Room>& rooms)
{
    // Closing a socket at once could let the next bind get the same port again; holding all 100
    // open rules out duplicates among the rooms.
    std::vector<int> held;
    bool ok = true;
    for (Room& r : rooms)
        for (int* port : {&r.serverPort, &r.basePort}) {
            const int s = orvtest::BindLoopback(port, false);
            ok = ok && s >= 0;
            if (s >= 0)
                held.push_back(s);
        }
    for (int s : held)
        ::close(s);
    return ok;
}

// Every service told to stop at once, then each waited for.
void StopRooms(std::vector<Room>& rooms)
{
    // Signalling all of them first lets the shutdowns overlap, instead of adding up room after
    // room. It is also called after a failed start: rooms without a process pass straight through
    // WaitOrKill.
    for (Room& r : rooms)
        r.service.Terminate();
    for (Room& r : rooms) {
        // The controller is stopped only after its service has ended, so the service has its
        // controller through the whole shutdown.
        r.service.WaitOrKill(20000);
        r.controller.Sim().Stop();
    }
}

// The textfile once it fits, with the age of its last good poll.
bool Take(const Room& r, orvtest::Snapshot* out, const std::function<bool(const std::string&)>& fits)
{
    std::string text;
    // The lambda stores each reading in text, so after 60 s without a fit the message shows the
    // last content read, and on success text is the very content that fitted.
    if (!orvtest::WaitFor([&] { return fits(text = orvtest::ReadAll(r.textfile)); }, 60000, 50)) {
        std::printf("%s: no textfile in its state; the last one:\n%s\nits log:\n%s\n", r.Name().c_str(), text.c_str(),
                    orvtest::LogText(r.dir->File("svc/data/log")).c_str());
        return false;
    }
    out->text = text;
    // The metric holds the poll's time in Unix seconds: a poll at 1000 read at 1003 gives an age
    // of 3. RulesTest needs this age for the stale alert's exact wording.
    for (const orvtest::PromSample& s : orvtest::ParseSamples(text))
        if (s.name == orvtest::kLastPollMetric)
            out->ageSeconds = static_cast<long long>(std::time(nullptr)) - std::stoll(s.value);
    return true;
}

bool TakeFiles(std::vector<Room>& rooms)
{
    // A lost room must first deliver a good file, as that feeds the first 5 minutes of its series;
    // only then is its controller silenced.
    for (Room& r : rooms) {
        const std::string temp = "orvelle_cabinet_temperature_celsius " + std::to_string(r.temperature);
        if (!Take(r, &r.good, [&](const std::string& s) { return Has(s, "orvelle_controller_up 1") && Has(s, temp); }))
            return false;
        r.last = r.good;
        if (r.state == State::Lost)
            r.controller.Sim().InjectFault(ctlsim::Fault::Silent, 1000000);
    }
    // A loop of its own, so all lost rooms are already silent when the first wait begins and their
    // services notice it side by side.
    for (Room& r : rooms)
        if (r.state == State::Lost && !Take(r, &r.last, [](const std::string& s) {
                return Has(s, "orvelle_controller_up 0");
            }))
            return false;
    return true;
}

// One entry of a promtool exp_alerts list. The indentation is part of the YAML and has to fit the
// exp_alerts key written in RulesTest.
std::string Expected(const Room& r, const char* labels, const std::string& summary)
{
    return "          - exp_labels: {" + std::string(labels) + ", instance: \"pc" + std::to_string(r.index + 1) +
           ":9100\", job: orvelle-rooms, room: " + r.Name() + "}\n            exp_annotations:\n              summary: \"" +
           summary + "\"\n";
}

// Every room for 30 minutes (a lost room's controller goes at minute 5), the alerts at minute 20.
std::string RulesTest(const std::vector<const Room*>& rooms, const std::string& rules)
{
    std::string series;
    std::string alarm, hot, lost, stale;
    for (const Room* room : rooms) {
        const Room& r = *room;
        using orvtest::Segment;
        // The lost room's last poll time stands still from minute 5 on, while its other state
        // comes from the file written after the loss.
        if (r.state == State::Lost)
            series += orvtest::InputSeries({{&r.good, 5, Segment::Live}, {&r.last, 25, Segment::Frozen}}, r.Labels());
        else
            series += orvtest::InputSeries({{&r.last, 30, Segment::Live}}, r.Labels());
        const std::string name = r.Name();
        if (r.state == State::Alarm)
            alarm += Expected(r, "severity: critical, text: 柜门已打开电话警报", name + " 报警：" + kDoorAlarm);
        // The summary speaks of 10 minutes over the limit; the room is hot from minute 0, so by
        // minute 20 that time has passed.
        if (r.state == State::Hot)
            hot += Expected(r, "severity: critical", name + " 机箱温度 " + std::to_string(r.temperature) +
                                                         " ℃，超过限值 " + std::to_string(kTemperatureLimit) +
                                                         " ℃ 已 10 分钟");
        if (r.state == State::Lost) {
            lost += Expected(r, "severity: critical", name + " 的环境控制器不应答，温湿度和报警都读不到");
            // From minute 5 to the evaluation at minute 20 are 900 s, plus the age the poll
            // already had in the snapshot. An age of 4 gives 904 s, written as "15m 4s".
            const long long age = 900 + r.last.ageSeconds;
            stale += Expected(r, "severity: warning", name + " 已有 " + std::to_string(age / 60) + "m " +
                                                          std::to_string(age % 60) +
                                                          "s 没有读到控制器（服务停止或轮询停滞）");
        }
    }
    std::string tests;
    const std::pair<const char*, std::string*> alerts[] = {{"OrvelleAlarm", &alarm},
                                                           {"OrvelleTemperatureHigh", &hot},
                                                           {"OrvelleControllerLost", &lost},
                                                           {"OrvellePollStale", &stale}};
    // promtool compares the full list of alerts, so one raised for a wrong room fails the test
    // just as a missing one does. With no room in a state the list must be an explicit [], as
    // happens for three of the four alerts in the one-room test.
    for (const auto& [name, expected] : alerts)
        tests += "      - eval_time: 20m\n        alertname: " + std::string(name) + "\n        exp_alerts:" +
                 (expected->empty() ? " []\n" : "\n" + *expected);
    // No room's series should raise these two, so they are expected empty whatever rooms are
    // passed in.
    for (const char* quiet : {"OrvelleRoomUnreachable", "OrvelleWatchdogRising"})
        tests += "      - eval_time: 20m\n        alertname: " + std::string(quiet) + "\n        exp_alerts: []\n";
    return "rule_files:\n  - " + rules + "\nevaluation_interval: 1m\ntests:\n  - interval: 1m\n    input_series:\n" +
           series + "    alert_rule_test:\n" + tests;
}

// Seconds one `promtool test rules` of the test text takes; its output in *out, -1 when it fails.
double TimedRulesTest(const orvtest::TempDir& dir, const std::string& name, const std::string& text, std::string* out)
{
    orvtest::WriteAll(dir.File(name), text);
    // The clock starts after the test file is written, so only promtool's run is timed.
    const auto start = Clock::now();
    const int rc = orvtest::RunPromtool({"test", "rules", dir.File(name)}, out);
    return rc == 0 ? Seconds(start) : -1;
}

// promtool check metrics and the strict check on every file; false on any complaint.
bool CheckFiles(const std::vector<Room>& rooms, const orvtest::TempDir& dir)
{
    int complaints = 0;
    size_t bytes = 0, series = 0, minSeries = SIZE_MAX, maxSeries = 0;
    const auto start = Clock::now();
    for (const Room& r : rooms) {
        const std::string file = dir.File("room" + std::to_string(r.index + 1) + ".prom");
        orvtest::WriteAll(file, r.last.text);
        std::string out;
        // promtool can print remarks about a file, so any output counts as a complaint, even with
        // exit code 0.
        if (orvtest::RunPromtool({"check", "metrics"}, &out, file) != 0 || !out.empty()) {
            std::printf("  %s: promtool check metrics: %s\n", r.Name().c_str(), out.c_str());
            ++complaints;
        }
        for (const std::string& problem : metricstest::CheckExposition(r.last.text)) {
            std::printf("  %s: %s\n", r.Name().c_str(), problem.c_str());
            ++complaints;
        }
        const size_t n = orvtest::ParseSamples(r.last.text).size();
        bytes += r.last.text.size();
        series += n;
        minSeries = std::min(minSeries, n);
        maxSeries = std::max(maxSeries, n);
    }
    // Includes writing the copy, both checks and the sample count: 2 s for 50 files is 40 ms a
    // file.
    const double perFile = Seconds(start) / static_cast<double>(rooms.size()) * 1000;
    std::printf("promtool check metrics + strict check: %zu files, %d complaints, %.1f ms a file"
                "   (yardstick: the %d s scrape interval of Debian's prometheus.yml)\n",
                rooms.size(), complaints, perFile, kScrapeSeconds);
    std::printf("textfile: %zu bytes a room on average, %zu..%zu series a room (fewer with the controller gone)\n",
                bytes / rooms.size(), minSeries, maxSeries);
    // For example, 1500 series at a 15 s scrape are 100 samples/s; times 86400 s and 2 bytes that
    // is about 16.5 MiB a day.
    const double samplesPerSecond = static_cast<double>(series) / kScrapeSeconds;
    std::printf("%d rooms: %zu series, %.0f samples/s at a %d s scrape, %.1f MiB a day at 2 bytes a sample"
                "   (yardstick: Prometheus stores 1-2 bytes a sample)\n",
                kRooms, series, samplesPerSecond, kScrapeSeconds, samplesPerSecond * 86400 * 2 / (1 << 20));
    return complaints == 0;
}

bool RunRulesTests(const std::vector<Room>& rooms, const orvtest::TempDir& dir)
{
    const std::string rules = std::string(ORV_SOURCE_DIR) + "/packaging/prometheus/orvelle-rules.yml";
    std::vector<const Room*> all;
    for (const Room& r : rooms)
        all.push_back(&r);
    std::string out;
    // Index 3 is an alarm room, so the yardstick also has an alert to raise rather than only quiet
    // series.
    const double oneSeconds = TimedRulesTest(dir, "one-room.yml", RulesTest({all[3]}, rules), &out);
    const double allSeconds = TimedRulesTest(dir, "all-rooms.yml", RulesTest(all, rules), &out);
    if (oneSeconds < 0 || allSeconds < 0) {
        std::printf("promtool test rules FAILED:\n%s\n", out.c_str());
        return false;
    }
    std::printf("promtool test rules, %d rooms x 30 min, every room's alerts as expected: %.2f s"
                "   (yardstick: the same test of one room, %.2f s)\n",
                kRooms, allSeconds, oneSeconds);
    return true;
}

} // namespace

int main()
{
    if (orvtest::FindPromtool().empty()) {
        std::printf("promtool is not installed (scripts/deps installs prometheus)\n");
        return 1;
    }
    std::vector<Room> rooms(kRooms);
    for (int i = 0; i < kRooms; ++i) {
        rooms[i].index = i;
        rooms[i].state = i % 10 == 3 ? State::Alarm : i % 10 == 5 ? State::Hot : i % 10 == 7 ? State::Lost : State::Normal;
        // Hot rooms get 35, the others 20 to 27 by index, so neighbouring rooms differ and a file
        // showing another room's temperature is likely to be noticed.
        rooms[i].temperature = rooms[i].state == State::Hot ? kTemperatureLimit + 5 : 20 + i % 8;
    }
    const auto start = Clock::now();
    bool ok = ChoosePorts(rooms);
    // After the first failure the remaining rooms are not started and TakeFiles is skipped, but
    // StopRooms still runs to end the services already up.
    for (Room& r : rooms)
        ok = ok && StartRoom(&r);
    ok = ok && TakeFiles(rooms);
    const double took = Seconds(start);
    StopRooms(rooms);
    if (!ok) {
        std::printf("the %d services did not all write their textfile in their state\n", kRooms);
        return 1;
    }
    std::printf("%d services on %d simulated controllers: every textfile in its room's state after %.1f s\n", kRooms,
                kRooms, took);
    orvtest::TempDir dir("orv-bench-prom");
    // Both results are taken before they are combined, so the rules are tested and reported even
    // when a file has complaints.
    const bool filesOk = CheckFiles(rooms, dir);
    const bool rulesOk = RunRulesTests(rooms, dir);
    return filesOk && rulesOk ? 0 : 1;
}
