#pragma once
// What /proc tells of a running process: resident memory, threads and open
// descriptors, for the tests that keep a program's use bounded under attack.
#include <dirent.h>
#include <sys/types.h>

#include <fstream>
#include <string>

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

} // namespace orvtest
