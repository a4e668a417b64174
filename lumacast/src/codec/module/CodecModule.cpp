#include "lumacast/src/codec/module/CodecModule.h"
#include "lumacast/src/ModuleLog.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace lumacast {

namespace {

std::mutex g_csModules;
// Modules stay loaded: FFmpeg and ALSA keep process-wide state of their own
// that an unload would leave dangling.
std::map<std::string, CodecFactory> g_factories;

std::string LastDlError()
{
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

CodecFactory LoadFactory(const std::string& path, std::string& error)
{
    std::lock_guard<std::mutex> lock(g_csModules);
    auto known = g_factories.find(path);
    if (known != g_factories.end())
        return known->second;
    // Every symbol resolved now: a module that cannot work fails here, not mid-session.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        error = "no codec module: " + path + ": " + LastDlError();
        return nullptr;
    }
    auto factory = reinterpret_cast<CodecFactory>(::dlsym(handle, kCodecFactoryName));
    if (factory == nullptr) {
        error = "no codec module: " + path + ": " + LastDlError();
        ::dlclose(handle);
        return nullptr;
    }
    g_factories.emplace(path, factory);
    return factory;
}

} // namespace

std::string DefaultCodecModulePath()
{
    return ModuleFolder() + "/" + kCodecModuleFile;
}

bool CreateModuleCodecs(const std::string& path, CodecSet& codecs, std::string& error)
{
    CodecFactory factory = LoadFactory(path, error);
    if (factory == nullptr)
        return false;
    CodecSet made;
    if (factory(kCodecModuleVersion, &made) == 0 || !made.camera || !made.display || !made.sound) {
        error = "no codec module: " + path + ": built for another version of the video library";
        return false;
    }
    codecs = std::move(made);
    return true;
}

} // namespace lumacast
