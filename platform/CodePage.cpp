#include "platform/CodePage.h"

#include <cerrno>
#include <iconv.h>

#include <map>
#include <memory>
#include <mutex>

namespace platform {

namespace {

std::string Convert(std::string_view in, const char* to, const char* from)
{
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::string(in);
    std::string out;
    out.resize(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    size_t done = 0;
    while (srcLeft > 0) {
        char* dst = out.data() + done;
        size_t dstLeft = out.size() - done;
        size_t r = ::iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        done = out.size() - dstLeft;
        if (r != static_cast<size_t>(-1))
            break;
        if (errno == E2BIG) {
            out.resize(out.size() * 2);
        } else {
            // Invalid or truncated input: mark it and skip one byte.
            if (done == out.size())
                out.resize(out.size() * 2);
            out[done++] = '?';
            ++src;
            --srcLeft;
        }
    }
    ::iconv_close(cd);
    out.resize(done);
    return out;
}

} // namespace

std::string Utf8ToGbk(std::string_view utf8)
{
    return Convert(utf8, "GBK", "UTF-8");
}

std::string GbkToUtf8(std::string_view gbk)
{
    return Convert(gbk, "UTF-8", "GBK");
}

const char* GBK(const char* utf8Literal)
{
    // Never destroyed: a log writer thread may still convert while the
    // program's statics are being torn down at exit.
    static std::mutex& mutex = *new std::mutex;
    static auto& cache = *new std::map<const char*, std::unique_ptr<std::string>>;
    if (utf8Literal == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    auto& slot = cache[utf8Literal];
    if (!slot)
        slot = std::make_unique<std::string>(Utf8ToGbk(utf8Literal));
    return slot->c_str();
}

} // namespace platform
