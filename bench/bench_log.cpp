// Log facility against spdlog's async logger on the same records: the cost of
// one call on the caller's thread with 8 callers at once, the writer's rate
// (until every record is on disk, one flush per record), the CPU the whole
// process spends per record written (callers and writer together, so a
// logger cannot look cheap by moving work to its writer) and records lost.
#include "common/log/Log.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef ORV_HAVE_SPDLOG
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kThreads = 8;
constexpr int kPerThread = 50000;
constexpr long kTotal = static_cast<long>(kThreads) * kPerThread;

struct Result {
    const char* name;
    double perCallUs;    // mean over the callers of their time per call
    double recordsPerSec; // all records / time from the first call until all are on disk
    double cpuPerRecordUs; // process CPU (callers + writer) over the same span / records written
    long lost;
};

// CPU seconds of the whole process so far, every thread.
double ProcessCpuSeconds()
{
    rusage r {};
    ::getrusage(RUSAGE_SELF, &r);
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double CpuPerRecordUs(double cpuSeconds, long written)
{
    return written > 0 ? cpuSeconds * 1e6 / double(written) : -1;
}

// Runs one call per record on kThreads threads started together; returns the
// mean time per call in microseconds.
double RunCallers(const std::function<void(int, int)>& call)
{
    std::atomic<int> ready {0};
    std::atomic<bool> go {false};
    std::vector<double> perThreadUs(kThreads);
    std::vector<std::thread> pool;
    for (int t = 0; t < kThreads; ++t)
        pool.emplace_back([&, t] {
            ++ready;
            while (!go.load())
                std::this_thread::yield();
            auto start = Clock::now();
            for (int i = 0; i < kPerThread; ++i)
                call(t, i);
            perThreadUs[t] = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
        });
    while (ready.load() < kThreads)
        std::this_thread::yield();
    go = true;
    for (std::thread& th : pool)
        th.join();
    double sum = 0;
    for (double us : perThreadUs)
        sum += us;
    return sum / kThreads / kPerThread;
}

long CountLines(const std::string& dir)
{
    long lines = 0;
    std::vector<char> buf(1 << 20);
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(e.path(), std::ios::binary);
        while (in) {
            in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
            for (std::streamsize i = 0; i < in.gcount(); ++i)
                lines += buf[static_cast<size_t>(i)] == '\n';
        }
    }
    return lines;
}

Result RunOurs(const std::string& dir)
{
    std::filesystem::create_directories(dir);
    orv::CLog log;
    log.SetLogDir(dir + "/");
    log.SetLogName("orvelle");
    log.SetLogLevel(2);
    log.SetMaxFileSize(1L << 30); // one file, so no roll for the cleaner to sweep
    const double cpuStart = ProcessCpuSeconds();
    auto start = Clock::now();
    double perCall = RunCallers([&](int t, int i) {
        log.WriteLog(2, __FILE__, __LINE__,
                     "Query param result from controller: room temperature %d, sequence %d, state normal, ok", t,
                     i);
    });
    while (log.QueuedRecords() != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;
    log.StopLog();
    const long written = CountLines(dir);
    return {"orvelle CLog", perCall, kTotal / secs, CpuPerRecordUs(cpu, written), kTotal - written};
}

#ifdef ORV_HAVE_SPDLOG
Result RunSpdlog(const std::string& dir, spdlog::async_overflow_policy policy, const char* name)
{
    std::filesystem::create_directories(dir);
    auto start = Clock::now();
    double cpuStart = 0;
    double perCall;
    {
        auto pool = std::make_shared<spdlog::details::thread_pool>(8192, 1);
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(dir + "/spdlog.log", true);
        auto logger = std::make_shared<spdlog::async_logger>("bench", sink, pool, policy);
        logger->set_formatter(std::make_unique<spdlog::pattern_formatter>(
            "%Y-%m-%d %H-%M-%S | %l | ThreadID:%t | File: %s | Line:%# |LogLevel(2):%v",
            spdlog::pattern_time_type::local, "\r\n"));
        logger->set_level(spdlog::level::trace);
        logger->flush_on(spdlog::level::trace);
        cpuStart = ProcessCpuSeconds();
        start = Clock::now();
        perCall = RunCallers([&](int t, int i) {
            logger->log(spdlog::source_loc {__FILE__, __LINE__, ""}, spdlog::level::info,
                        "Query param result from controller: room temperature {}, sequence {}, state normal, ok", t,
                        i);
        });
        // Dropping the last owner of the pool joins its worker after the queue is written.
        logger.reset();
        pool.reset();
    }
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const long written = CountLines(dir);
    return {name, perCall, kTotal / secs, CpuPerRecordUs(cpu, written), kTotal - written};
}
#endif

} // namespace

int main(int argc, char** argv)
{
    // "ours" as the argument measures only our log (for profiling).
    const bool oursOnly = argc > 1 && std::string(argv[1]) == "ours";
    char tmpl[] = "/tmp/orv_bench_log_XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string root = tmpl;
    std::vector<Result> results;
    results.push_back(RunOurs(root + "/ours"));
#ifdef ORV_HAVE_SPDLOG
    if (!oursOnly)
        results.push_back(RunSpdlog(root + "/overrun", spdlog::async_overflow_policy::overrun_oldest,
                                "spdlog async overrun_oldest"));
    if (!oursOnly)
        results.push_back(RunSpdlog(root + "/block", spdlog::async_overflow_policy::block, "spdlog async block"));
#else
    (void)oursOnly;
    std::printf("(spdlog not found: only our log is measured)\n");
#endif
    std::printf("%d callers x %d INFO records, flushed per record\n", kThreads, kPerThread);
    std::printf("%-30s %14s %16s %18s %10s\n", "logger", "per call (us)", "records/s", "CPU/record (us)", "lost");
    for (const Result& r : results)
        std::printf("%-30s %14.3f %16.0f %18.3f %10ld\n", r.name, r.perCallUs, r.recordsPerSec, r.cpuPerRecordUs,
                    r.lost);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
