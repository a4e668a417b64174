// orvctl: the operator's requests from a shell. Settings come from
// conf/config.ini beside the program; the texts on the terminal are UTF-8.
#include <cstdio>
#include <string>

#include "client/core/ClientConfig.h"
#include "client/orvctl/Args.h"
#include "client/orvctl/Commands.h"
#include "common/log/Log.h"
#include "platform/ModulePath.h"
#include "platform/UserFolders.h"

using namespace orvctl;

namespace {

int UsageError(const std::string& text)
{
    std::fprintf(stderr, "orvctl: %s\n(see orvctl --help)\n", text.c_str());
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv)
{
    // history reads a file and needs neither server settings nor a log of its own.
    if (argc >= 2) {
        const Command* first = FindCommand(argv[1]);
        if (first && first->runWords)
            return first->runWords(argc - 2, argv + 2);
    }
    Args a;
    std::string err = ParseArgs(argc, argv, &a);
    if (a.help) {
        std::fputs(UsageText().c_str(), stdout);
        return kExitOk;
    }
    if (!err.empty())
        return UsageError(err);

    orv::client::ClientConfig cfg = orv::client::LoadClientConfig();
    RunContext context{a, cfg, cfg.strServerIp, cfg.nServerPort, a.user >= 0 ? a.user : cfg.nUserNumber};
    if (!a.server.empty() && !ParseServer(a.server, &context.host, &context.port))
        return UsageError("--server needs HOST:PORT with a port 1..65535");

    orv::Log().SetLogName("orvctl");
    // Beside the program only where that folder is the user's own: on an
    // installed system data/log/ is the service's.
    orv::Log().SetLogDir(platform::ProgramLogFolder(platform::GetModuleFolder()));
    orv::Log().SetLogLevel(orv::LOG_DEBUG);
    ORV_LOG_STR(orv::LOG_DEBUG, "Server ip:" + context.host + " , port:" + std::to_string(context.port));

    int rc = RunCommand(*FindCommand(a.command), context);
    orv::Log().StopLog();
    return rc;
}
