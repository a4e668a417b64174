#include "lumacast/src/codec/module/CodecModule.h"
#include "lumacast/src/ModuleLog.h"

#include <dlfcn.h>
#include <malloc.h>

#include <map>
#include <mutex>

namespace lumacast {

namespace {

std::string LastDlError()
{
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown error";
}

} // namespace

class CCodecModule {
public:
    CCodecModule(void* handle, CodecFactory factory) : m_handle(handle), m_factory(factory) {}
    // The libraries it brought along go with it, but for those the system
    // keeps loaded once loaded (GLib's, for one).
    // The heap the codecs' buffers took is given back to the system too.
    ~CCodecModule()
    {
        ::dlclose(m_handle);
        ::malloc_trim(0);
    }
    CCodecModule(const CCodecModule&) = delete;
    CCodecModule& operator=(const CCodecModule&) = delete;
    CodecFactory Factory() const { return m_factory; }

private:
    void* m_handle;
    CodecFactory m_factory;
};

namespace {

std::mutex g_csModules;
std::map<std::string, std::weak_ptr<CCodecModule>> g_modules;

CodecModulePtr LoadModule(const std::string& path, std::string& error)
{
    std::lock_guard<std::mutex> lock(g_csModules);
    if (CodecModulePtr known = g_modules[path].lock())
        return known;
    // Every symbol resolved now: a module that cannot work fails here, not mid-session.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | (kCodecModulesUnmap ? 0 : RTLD_NODELETE));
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
    auto module = std::make_shared<CCodecModule>(handle, factory);
    g_modules[path] = module;
    return module;
}

} // namespace

std::string DefaultCodecModulePath()
{
    return ModuleFolder() + "/" + kCodecModuleFile;
}

bool CreateModuleCodecs(const std::string& path, CodecSet& codecs, CodecModulePtr& module, std::string& error)
{
    CodecModulePtr loaded = LoadModule(path, error);
    if (!loaded)
        return false;
    CodecSet made;
    if (loaded->Factory()(kCodecModuleVersion, &made) == 0 || !made.camera || !made.display || !made.sound) {
        error = "no codec module: " + path + ": built for another version of the video library";
        return false;
    }
    codecs = std::move(made);
    module = std::move(loaded);
    return true;
}

} // namespace lumacast
