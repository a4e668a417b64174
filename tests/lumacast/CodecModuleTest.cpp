// The codec module as the library loads it: every way a load can fail, with
// its text, and a module loaded, shared by its holders and unloaded when the
// last one lets go.
#include "lumacast/src/codec/module/CodecModule.h"
#include "lumacast/src/codec/module/ModuleCodecs.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace lumacast;

namespace {

const std::string kModule = std::string(ORV_BIN_DIR) + "/" + kCodecModuleFile;

bool Mapped(const std::string& path)
{
    return orvtest::ReadAll("/proc/self/maps").find(path) != std::string::npos;
}

// After the last holder let go: gone, or (under the sanitizers) kept mapped.
bool LetGo(const std::string& path)
{
    return Mapped(path) != kCodecModulesUnmap;
}

} // namespace

TEST(CodecModule, EveryFailedLoadSaysWhichFileAndWhy)
{
    orvtest::TempDir dir;
    ASSERT_TRUE(orvtest::WriteAll(dir.File("text.so"), "only text, no library"));
    const struct {
        std::string path;
        std::string reason;
    } cases[] = {
        {dir.File("missing.so"), "cannot open shared object file"},
        {dir.File("text.so"), "file too short"},
        {"/lib/x86_64-linux-gnu/libm.so.6", "undefined symbol: LumacastCreateCodecs"},
        {std::string(ORV_MODULE_DIR) + "/liblumacast_refusing_module.so",
         "built for another version of the video library"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CodecSet codecs;
        CodecModulePtr module;
        std::string error;
        EXPECT_FALSE(CreateModuleCodecs(c.path, codecs, module, error));
        EXPECT_EQ(error.rfind("no codec module: " + c.path + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
        EXPECT_FALSE(module);
        EXPECT_FALSE(codecs.camera);
    }
}

TEST(CodecModule, LoadedForItsHoldersAndUnloadedAfterTheLast)
{
    ASSERT_FALSE(Mapped(kModule));
    CodecModulePtr a, b; // outlive the objects of their modules
    CodecSet first, second;
    std::string error;
    ASSERT_TRUE(CreateModuleCodecs(kModule, first, a, error)) << error;
    ASSERT_TRUE(CreateModuleCodecs(kModule, second, b, error)) << error;
    EXPECT_EQ(a, b) << "one module for every holder";
    EXPECT_TRUE(first.camera && first.display && first.sound);
    EXPECT_TRUE(Mapped(kModule));
    first = CodecSet();
    a.reset();
    EXPECT_TRUE(Mapped(kModule)) << "the second holder keeps it";
    second = CodecSet();
    b.reset();
    EXPECT_TRUE(LetGo(kModule));
    ASSERT_TRUE(CreateModuleCodecs(kModule, first, a, error)) << "loaded again: " << error;
    EXPECT_TRUE(Mapped(kModule));
}

TEST(CodecModule, StandInsLoadOnFirstUseAndACameraClosedLetsTheModuleGo)
{
    ASSERT_FALSE(Mapped(kModule));
    {
        CodecSet set = CreateModuleBackedCodecs(kModule);
        // Set-up and closing calls load nothing.
        EXPECT_EQ(set.camera->SetLogFilePath("/tmp"), 1);
        EXPECT_EQ(set.sound->SetMainWnd(nullptr), 1);
        EXPECT_EQ(set.camera->CloseVideoDevice(), 0);
        EXPECT_EQ(set.camera->GetLastError(), "Camera not open.");
        set.sound->Capture_StopCompressWaveStream();
        EXPECT_FALSE(Mapped(kModule));
        // The first real call does; a camera without a device fails as the backend says.
        EXPECT_EQ(set.camera->InitAllParam(), 1);
        EXPECT_TRUE(Mapped(kModule));
        EXPECT_LT(set.camera->OpenDevice(99, nullptr, 26), 0);
        EXPECT_EQ(set.camera->GetLastError(), "Camera index out of range.");
        // The test tree's settings list the test card last; opened and closed again, it lets the module go.
        NameList names;
        ASSERT_EQ(set.camera->EnumDevices(names), 1);
        ASSERT_FALSE(names.empty()) << "bin/conf/config.ini asks for the test camera";
        ASSERT_EQ(set.camera->OpenDevice(int(names.size()) - 1, nullptr, 26), 0) << set.camera->GetLastError();
        ASSERT_EQ(set.camera->SetVideoSize(320, 240), 1);
        ByteBuffer frame;
        EXPECT_EQ(set.camera->GetOneFrame(frame), 1) << set.camera->GetLastError();
        EXPECT_EQ(set.camera->CloseVideoDevice(), 1);
        EXPECT_TRUE(LetGo(kModule));
        EXPECT_EQ(set.camera->CloseVideoDevice(), 0) << "closed already";
        EXPECT_TRUE(LetGo(kModule));
        EXPECT_EQ(set.camera->EnumDevices(names), 1) << "loaded again for the next use";
        EXPECT_TRUE(Mapped(kModule));
    }
    EXPECT_TRUE(LetGo(kModule)) << "the engine's objects gone, the module with them";

    CodecSet set = CreateModuleBackedCodecs(std::string(ORV_BIN_DIR) + "/no-such-module.so");
    EXPECT_EQ(set.camera->InitAllParam(), 0);
    EXPECT_EQ(set.camera->GetLastError().rfind("no codec module: ", 0), 0u) << set.camera->GetLastError();
    BITMAPINFO format;
    EXPECT_EQ(set.display->InitDecompressParam(COMPVARS(), format), 0);
    NameList names;
    EXPECT_EQ(set.sound->Capture_GetSoundCaptureDevice(names), 0);
    EXPECT_EQ(set.sound->Capture_GetLastError().rfind("no codec module: ", 0), 0u);
}
