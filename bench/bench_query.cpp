// Full parameter queries against the service on a paced simulated controller
// (real 4800-baud timing): the round trip one client sees, and 20 clients at
// once, each against the serial floor of the exchanges they need.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tests/support/MessageClient.h"
#include "tests/support/ServiceRig.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace msg = orv::msg;

constexpr int kExchangesPerQuery = 15; // user check and 14 reads
constexpr double kFrameExchangeMs = 37.5; // 9 bytes each way at 4800 baud
constexpr int kSingleRuns = 5;
constexpr int kClients = 20;

double Ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

bool FullReply(const std::vector<uint8_t>& reply)
{
    uint32_t result = 99;
    std::vector<msg::ReplyItem> items;
    return msg::ParseQueryReply(reply.data(), reply.size(), &result, &items) && result == msg::RET_OK &&
           items.size() == 14;
}

struct Figures {
    double singleMs = 0;      // median round trip of one full query
    double singleFloorMs = 0;
    double crowdMs = 0;       // first send to last reply of 20 clients
    double crowdFloorMs = 0;
    int crowdAnswered = 0;
    uint64_t overlaps = 0;
    bool ok = false;
};

Figures Measure(int interval)
{
    Figures f;
    orvtest::ServiceRig rig;
    orvtest::RigOptions options;
    options.paced = true;
    options.writeAndReadInterval = interval;
    options.timeInterval = 60; // one poll round at start, then none while measuring
    if (!rig.Start(options)) {
        std::fprintf(stderr, "service did not start\n");
        return f;
    }
    const double exchangeMs = std::max<double>(interval, kFrameExchangeMs);
    f.singleFloorMs = kExchangesPerQuery * exchangeMs;
    f.crowdFloorMs = kClients * f.singleFloorMs;

    // One connection; the pause after each reply (500 ms) is left out of the
    // timing by waiting it out before the next request.
    std::vector<double> runs;
    {
        orvtest::Client client(rig.Port(), 120);
        for (int i = 0; i < kSingleRuns; ++i) {
            std::vector<uint8_t> reply;
            const auto t0 = Clock::now();
            if (!client.Request(msg::BuildQuery(0, msg::FullQueryItems()), &reply) || !FullReply(reply)) {
                std::fprintf(stderr, "query failed: %s\n", client.Error().c_str());
                return f;
            }
            runs.push_back(Ms(Clock::now() - t0));
            std::this_thread::sleep_for(std::chrono::milliseconds(700));
        }
    }
    std::sort(runs.begin(), runs.end());
    f.singleMs = runs[runs.size() / 2];

    std::atomic<int> answered{0};
    std::vector<Clock::time_point> done(kClients);
    const auto start = Clock::now();
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            orvtest::Client client(rig.Port(), 300);
            std::vector<uint8_t> reply;
            if (client.Request(msg::BuildQuery(0, msg::FullQueryItems()), &reply) && FullReply(reply))
                ++answered;
            done[c] = Clock::now();
        });
    }
    for (auto& t : threads)
        t.join();
    f.crowdMs = Ms(*std::max_element(done.begin(), done.end()) - start);
    f.crowdAnswered = answered;
    f.overlaps = rig.Sim().GetStats().overlaps;
    f.ok = true;
    return f;
}

} // namespace

int main()
{
    std::printf("Full query (15 exchanges) on a paced controller, WriteAndReadInterval in ms\n\n");
    std::printf("%-9s %-22s %10s %10s %7s %6s\n", "interval", "case", "measured", "floor", "ratio", "goal");
    bool allOk = true;
    for (int interval : {100, 0}) {
        Figures f = Measure(interval);
        if (!f.ok) {
            allOk = false;
            continue;
        }
        std::printf("%-9d %-22s %8.1fms %8.1fms %7.3f %6s\n", interval, "one client, median", f.singleMs,
                    f.singleFloorMs, f.singleMs / f.singleFloorMs, "1.05");
        std::printf("%-9d %-22s %8.1fms %8.1fms %7.3f %6s\n", interval, "20 clients at once", f.crowdMs,
                    f.crowdFloorMs, f.crowdMs / f.crowdFloorMs, "1.10");
        std::printf("%-9s answered %d of %d, line overlaps %llu\n", "", f.crowdAnswered, kClients,
                    static_cast<unsigned long long>(f.overlaps));
        allOk = allOk && f.crowdAnswered == kClients && f.overlaps == 0;
    }
    std::printf("\nThe service takes connections as they come (up to 32 at once), so 20 clients at once are\n"
                "bounded by the serial line alone: their exchanges queue on it one after another.\n");
    return allOk ? 0 : 1;
}
