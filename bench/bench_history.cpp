// `orvctl history` over a generated year of one-minute polls (525,600 lines),
// beside `grep -c` of the same file in the same run: wall time and the peak
// memory of each program, and the peak memory over a month-long file, which
// must be the same when the reader streams.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/support/QueryParamSample.h"
#include "tests/support/TempDir.h"

extern char** environ;

namespace {

constexpr long kYear = 365L * 24 * 60;
constexpr long kMonth = 31L * 24 * 60;
constexpr int kRepeats = 3;

struct Run {
    double seconds = -1;
    long peakKiB = -1;   // VmHWM of the program itself, sampled while it runs
    int status = -1;
    std::string out;     // the first bytes of its standard output
};

long HighWaterKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    return -1;
}

// Runs argv with stdout to a file; the best wall time of kRepeats runs and the
// largest peak memory seen. The peak is sampled from /proc every millisecond:
// the rusage of a spawned child would include the spawning process's own size.
Run Measure(const std::vector<std::string>& argv, const std::string& outPath)
{
    Run best;
    for (int i = 0; i < kRepeats; ++i) {
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const auto t0 = std::chrono::steady_clock::now();
        pid_t pid = -1;
        int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return best;
        int status = 0;
        long peak = -1;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            peak = std::max(peak, HighWaterKiB(pid));
            ::usleep(1000);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (best.seconds < 0 || s < best.seconds)
            best.seconds = s;
        best.peakKiB = std::max(best.peakKiB, peak);
        best.status = status;
    }
    std::ifstream out(outPath, std::ios::binary);
    char head[64] = {};
    out.read(head, sizeof head - 1);
    best.out.assign(head, static_cast<size_t>(out.gcount()));
    return best;
}

bool Generate(const std::string& path, long minutes)
{
    std::ofstream out(path, std::ios::binary);
    const std::time_t start = 1767225600; // 2026-01-01 00:00:00 UTC
    for (long n = 0; n < minutes; ++n)
        out << orvtest::SampleQueryParamLine(orvtest::SampleSeries(n), orvtest::SampleTime(start + n * 60));
    return out.good();
}

void Print(const char* name, const Run& r)
{
    const bool ok = WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0;
    std::printf("%-42s %7.3f s %7ld KiB peak%s\n", name, r.seconds, r.peakKiB, ok ? "" : "  (failed)");
}

} // namespace

int main()
{
    const std::string orvctl = std::string(ORV_BIN_DIR) + "/orvctl";
    if (::access(orvctl.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "bench_history: %s is not built\n", orvctl.c_str());
        return 1;
    }
    orvtest::TempDir dir("orv-bench-history");
    const std::string year = dir.File("QueryParam-year.log");
    const std::string month = dir.File("QueryParam-month.log");
    if (!Generate(year, kYear) || !Generate(month, kMonth)) {
        std::fprintf(stderr, "bench_history: cannot write the sample files in %s\n", dir.Path().c_str());
        return 1;
    }
    std::ifstream sized(year, std::ios::binary | std::ios::ate);
    std::printf("year file: %ld lines, %.1f MiB; month file: %ld lines (best of %d runs each)\n", kYear,
                static_cast<double>(sized.tellg()) / (1024 * 1024), kMonth, kRepeats);

    // grep counts the lines carrying the alarm label: it reads every byte, as the reader does.
    const std::string label = platform::Utf8ToGbk("当前警告:");
    const std::string out = dir.File("out");
    const Run grep = Measure({"/usr/bin/grep", "-c", label, year}, out);
    Print("grep -c (same file)", grep);
    std::printf("%-42s %s", "  grep counted", grep.out.c_str());
    Print("orvctl history (text)", Measure({orvctl, "history", year}, out));
    Print("orvctl history --csv", Measure({orvctl, "history", "--csv", year}, out));
    Print("orvctl history --json", Measure({orvctl, "history", "--json", year}, out));
    Print("orvctl history --since (December only)", Measure({orvctl, "history", "--since", "2026-12-01", year}, out));
    Print("orvctl history --csv, month file", Measure({orvctl, "history", "--csv", month}, out));
    return 0;
}
