// The poll round against a controller with real 4800-baud timing: how close
// 13 exchanges come to what the line and the configured wait allow.
// Prints one table row per WriteAndReadInterval; the goal is a ratio within
// 1.05 of the floor 13 x max(interval, 37.5 ms).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "service/WatchService.h"
#include "tests/support/ServiceRig.h"

namespace {

constexpr int kRounds = 8;
constexpr double kFrameBothWaysMs = 37.5; // 9 bytes out and 9 back at 4800 baud
constexpr int kExchanges = 13;

struct Row {
    int interval;
    double meanMs;
    double worstMs;
    int failed;
};

Row Measure(orv::CWatchService& svc, int interval)
{
    orv::ServiceSettings settings;
    settings.link.nWriteAndReadInterval = interval;
    svc.ApplySettings(settings);
    svc.QueryParamRound(); // the port is found outside the measured rounds
    Row row{interval, 0, 0, 0};
    for (int i = 0; i < kRounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!svc.QueryParamRound())
            ++row.failed;
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        row.meanMs += ms / kRounds;
        row.worstMs = std::max(row.worstMs, ms);
    }
    return row;
}

} // namespace

int main()
{
    orvtest::ServiceRig rig;
    orvtest::RigOptions options;
    options.paced = true;
    if (!rig.Make(options)) {
        std::fprintf(stderr, "simulator or service did not start\n");
        return 1;
    }
    std::vector<Row> rows = {Measure(*rig.Service(), 100), Measure(*rig.Service(), 0)};

    std::printf("poll round: %d exchanges, paced 4800 baud, %d rounds each, logging at level 4\n", kExchanges,
                kRounds);
    std::printf("%-10s %10s %10s %10s %12s %12s %7s\n", "interval", "mean ms", "worst ms", "floor ms",
                "mean/floor", "worst/floor", "failed");
    int rc = 0;
    for (const Row& r : rows) {
        const double floor = kExchanges * std::max<double>(r.interval, kFrameBothWaysMs);
        std::printf("%-10d %10.1f %10.1f %10.1f %12.3f %12.3f %7d\n", r.interval, r.meanMs, r.worstMs, floor,
                    r.meanMs / floor, r.worstMs / floor, r.failed);
        if (r.failed != 0)
            rc = 1;
    }
    return rc;
}
