// The program entry of the monitoring service.
#include <cstdio>
#include <cstring>

#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "service/WatchService.h"

namespace {
const char* const kVersionText = "Service V1.3.0版";
}

int main(int argc, char** argv)
{
    // The object exists before the command line is looked at and goes when
    // main returns.
    orv::CWatchService service;
    if (argc > 1) {
        // "-install", "-remove" and anything else: nothing to do. The entry
        // is created by the unit file, not by the program.
        if (std::strcmp(argv[1], "-version") == 0) {
            // Asked for on a terminal, so it goes to stdout; logged like every box.
            std::printf("%s\n", kVersionText);
            ORV_LOG_STR(orv::LOG_ERROR, platform::Utf8ToGbk(kVersionText));
        }
        return 0;
    }
    if (!service.RunAsService())
        orv::CWatchService::ShowMessageBox("服务器启动失败");
    // A start that failed says so to the service manager, which otherwise
    // takes the end for a clean stop and never restarts it.
    return service.ExitCode();
}
