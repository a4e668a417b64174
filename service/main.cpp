// The program entry of the monitoring service.
#include <cstdio>
#include <cstring>

#include "service/WatchService.h"

int main(int argc, char** argv)
{
    // The object exists before the command line is looked at and goes when
    // main returns.
    orv::CWatchService service;
    if (argc > 1) {
        // "-install", "-remove" and anything else: nothing to do. The entry
        // is created by the unit file, not by the program.
        if (std::strcmp(argv[1], "-version") == 0)
            std::printf("Service V1.3.0版\n");
        return 0;
    }
    if (!service.RunAsService())
        orv::CWatchService::ShowMessageBox("服务器启动失败");
    return 0;
}
