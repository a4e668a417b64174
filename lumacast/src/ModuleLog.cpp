#include "lumacast/src/ModuleLog.h"

#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "platform/ModulePath.h"
#include "platform/UserFolders.h"

#include <cstdlib>
#include <dlfcn.h>
#include <mutex>

namespace lumacast {

void ConfigureModuleLog()
{
    static std::once_flag once;
    std::call_once(once, [] {
        orv::Log().SetLogName("Lumacast");
        orv::Log().SetOpenBanner(platform::Utf8ToGbk("软件版本:2012-03-19\n"));
        orv::Log().SetRenameFailureText("Rename Except.");
    });
}

std::string ModuleLogDir()
{
    // The library's own file, not the host program's.
    Dl_info info {};
    std::string path;
    if (::dladdr(reinterpret_cast<void*>(&ModuleLogDir), &info) != 0 && info.dli_fname != nullptr)
        path = info.dli_fname;
    if (path.empty() || path.find('/') == std::string::npos)
        path = platform::GetModuleFileName();
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        path = real;
        std::free(real);
    }
    // Beside the library where that folder is the running user's own (the
    // service's); an operator's viewer logs into their own state folder.
    return platform::ProgramLogFolder(platform::PathParent(path));
}

namespace {

std::mutex g_csHolders;
int g_nHolders = 0;
bool g_bStopped = false;

} // namespace

void HoldModuleLog()
{
    std::lock_guard<std::mutex> lock(g_csHolders);
    if (g_nHolders++ == 0 && g_bStopped) {
        orv::Log().RestartLog();
        g_bStopped = false;
    }
}

void ReleaseModuleLog()
{
    std::lock_guard<std::mutex> lock(g_csHolders);
    if (g_nHolders > 0 && --g_nHolders == 0) {
        orv::Log().StopLog();
        g_bStopped = true;
    }
}

} // namespace lumacast
