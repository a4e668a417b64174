#include "lumacast/src/codec/ffmpeg/AvSupport.h"

#include <alsa/asoundlib.h>
#include <cstdarg>
#include <mutex>

namespace lumacast::ff {

std::string AvErrorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return text;
}

namespace {

void SilentAlsa(const char*, int, const char*, int, const char*, ...) {}

} // namespace

void QuietLibraryMessages()
{
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        snd_lib_error_set_handler(SilentAlsa);
    });
}

} // namespace lumacast::ff
