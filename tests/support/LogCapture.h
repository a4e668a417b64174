#pragma once
// The program's log records as a test sees them. The log keeps its file open
// once it writes, so a test program uses one log folder for its whole run;
// each capture reads only what was written after its mark.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <filesystem>
#include <string>
#include <system_error>

#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace orvtest {

class LogCapture {
public:
    // Points the program's log ("server" files, every level) at the process's folder.
    LogCapture()
    {
        const std::string& folder = Folder();
        orv::Log().SetLogName("server");
        orv::Log().SetLogLevel(orv::LOG_DEBUG);
        orv::Log().SetLogDir(folder + "/");
        Mark();
    }

    void Mark() { m_start = AllText().size(); }
    // What was written since the mark, in UTF-8.
    std::string Text() const
    {
        const std::string all = AllText();
        return platform::GbkToUtf8(all.size() > m_start ? all.substr(m_start) : std::string());
    }
    bool WaitFor(const std::string& text, int timeoutMs = 10000) const
    {
        return orvtest::WaitFor([&] { return Text().find(text) != std::string::npos; }, timeoutMs, 20);
    }

private:
    static const std::string& Folder()
    {
        // Made before the log is first used, so it goes only after the log has stopped.
        static TempDir dir("orv-test-log");
        return dir.Path();
    }
    static std::string AllText()
    {
        std::string all;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(Folder(), ec))
            all += ReadAll(e.path().string());
        return all;
    }

    size_t m_start = 0;
};

} // namespace orvtest
