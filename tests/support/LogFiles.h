#pragma once
// The log facility's files as the tests read them: all their text, the lines
// that hold a text, and waiting for a record (the facility writes on a thread
// of its own, so a record reaches its file a little later).
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/Files.h"
#include "tests/support/Wait.h"

namespace orvtest {

// The service's log files are "server<date>.log" (rolled: "server<date>(n).log").
inline constexpr const char* kServiceLogName = "server";

// The text of every "<name>*.log" in a folder, in name order (a day's rolled
// files before its current one); empty when there are none.
inline std::string LogText(const std::string& folder, const std::string& name = kServiceLogName)
{
    std::vector<std::string> paths;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind(name, 0) == 0 && entry.path().extension() == ".log")
            paths.push_back(entry.path().string());
    }
    std::sort(paths.begin(), paths.end());
    std::string all;
    for (const std::string& path : paths)
        all += ReadAll(path);
    return all;
}

// The lines of a text that hold needle, without their line ends.
inline std::vector<std::string> LogLinesWith(const std::string& text, const std::string& needle)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.find(needle) != std::string::npos)
            lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

// Whether text shows up in the folder's "<name>*.log" within timeoutMs.
inline bool WaitForLogText(const std::string& folder, const std::string& text, int timeoutMs = 8000,
                           const std::string& name = kServiceLogName)
{
    return WaitFor([&] { return LogText(folder, name).find(text) != std::string::npos; }, timeoutMs, 50);
}

} // namespace orvtest
