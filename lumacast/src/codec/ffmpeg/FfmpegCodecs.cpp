/*
 * Builds the codec set for an engine, reading the test-camera switch from the configuration once,
 * at creation, so a later change of the file only affects sets created afterwards.
 */
#include "lumacast/src/codec/ffmpeg/FfmpegCodecs.h"
#include "lumacast/src/codec/ffmpeg/AlsaAudio.h"
#include "lumacast/src/codec/ffmpeg/FfmpegPictavox.h"
#include "platform/Ini.h"
#include "platform/ModulePath.h"

namespace lumacast::ff {

bool TestCameraWanted(const std::string& iniPath)
{
    return platform::GetPrivateProfileInt("BaseParam", "testcamera", 0, iniPath) != 0;
}

CodecSet CreateFfmpegCodecs()
{
    CameraOptions camera;
    camera.testCamera = TestCameraWanted(platform::GetModuleFolder() + "/conf/config.ini");
    CodecSet set;
    // Camera and display are separate objects with separate locks, so a slow grab does not hold up
    // decoding.
    set.camera = std::make_unique<CFfmpegPictavox>(camera);
    set.display = std::make_unique<CFfmpegPictavox>(camera);
    set.sound = std::make_unique<CAlsaAudio>();
    return set;
}

} // namespace lumacast::ff
