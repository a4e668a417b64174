#pragma once
// What /proc tells of a running process: resident memory, threads and open
// descriptors, for the tests that keep a program's use bounded under attack.
#include <dirent.h>
#include <sys/types.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvtest {

struct ProcFigures {
    long rssKiB = 0;
    long threads = 0;
    long fds = 0;
};

inline ProcFigures MeasureProcess(pid_t pid)
{
    ProcFigures f;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:")
            status >> f.rssKiB;
        else if (key == "Threads:")
            status >> f.threads;
        std::getline(status, key);
    }
    if (DIR* d = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
        while (dirent* e = ::readdir(d))
            f.fds += e->d_name[0] != '.';
        ::closedir(d);
    }
    return f;
}

// What one more parked thread adds to resident memory in a program built as
// this one is: a few KiB plainly, about a MiB under ThreadSanitizer, whose
// per-thread state a memory bound must not count against the code.
inline long ThreadRssKiB()
{
    constexpr int kThreads = 32;
    std::mutex cs;
    std::condition_variable wake;
    bool done = false;
    int parked = 0;
    const long before = MeasureProcess(::getpid()).rssKiB;
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            std::unique_lock<std::mutex> lock(cs);
            ++parked;
            wake.notify_all();
            wake.wait(lock, [&] { return done; });
        });
    long after = 0;
    {
        std::unique_lock<std::mutex> lock(cs);
        wake.wait(lock, [&] { return parked == kThreads; });
        after = MeasureProcess(::getpid()).rssKiB;
        done = true;
    }
    wake.notify_all();
    for (std::thread& t : threads)
        t.join();
    return after > before ? (after - before + kThreads - 1) / kThreads : 0;
}

} // namespace orvtest
