#include "common/log/LogFormat.h"

#include <cstdio>
#include <cstring>

namespace orv::logfmt {

namespace {

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

void AppendUnsigned(std::string& out, unsigned long long v, unsigned base)
{
    char buf[24];
    char* end = buf + sizeof(buf);
    char* p = end;
    do {
        unsigned d = static_cast<unsigned>(v % base);
        *--p = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        v /= base;
    } while (v != 0);
    out.append(p, static_cast<size_t>(end - p));
}

void AppendInt(std::string& out, long long v)
{
    if (v < 0) {
        out.push_back('-');
        AppendUnsigned(out, 0ULL - static_cast<unsigned long long>(v), 10);
    } else {
        AppendUnsigned(out, static_cast<unsigned long long>(v), 10);
    }
}

void AppendTwo(char* p, int v)
{
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
}

// One conversion built at run time ("%05d", "%.3f" ...) through printf.
template <typename T>
void AppendPrintf(std::string& out, const char* conversion, T value)
{
    char buf[128];
    int n = std::snprintf(buf, sizeof(buf), conversion, value);
    if (n < 0)
        return;
    if (static_cast<size_t>(n) < sizeof(buf)) {
        out.append(buf, static_cast<size_t>(n));
        return;
    }
    // Only very large doubles under %f get here (up to about 320 characters).
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    std::snprintf(&out[at], static_cast<size_t>(n) + 1, conversion, value);
    out.resize(at + static_cast<size_t>(n));
}

// "YYYY-MM-DD HH-MM-SS" of local time t, remembered per thread for the last second seen.
const char* DateTimeText(std::time_t t)
{
    thread_local std::time_t s_lastTime = static_cast<std::time_t>(-1);
    thread_local bool s_valid = false;
    thread_local char s_text[20];
    if (!s_valid || t != s_lastTime) {
        std::tm tmv {};
        if (localtime_r(&t, &tmv) == nullptr)
            std::memset(&tmv, 0, sizeof(tmv));
        int year = tmv.tm_year + 1900;
        if (year >= 0 && year <= 9999) {
            s_text[0] = static_cast<char>('0' + year / 1000);
            s_text[1] = static_cast<char>('0' + year / 100 % 10);
            AppendTwo(s_text + 2, year % 100);
        } else {
            std::memcpy(s_text, "0000", 4);
        }
        s_text[4] = '-';
        AppendTwo(s_text + 5, tmv.tm_mon + 1);
        s_text[7] = '-';
        AppendTwo(s_text + 8, tmv.tm_mday);
        s_text[10] = ' ';
        AppendTwo(s_text + 11, tmv.tm_hour);
        s_text[13] = '-';
        AppendTwo(s_text + 14, tmv.tm_min);
        s_text[16] = '-';
        AppendTwo(s_text + 17, tmv.tm_sec);
        s_text[19] = '\0';
        s_lastTime = t;
        s_valid = true;
    }
    return s_text;
}

} // namespace

const char* LevelName(int level)
{
    switch (level) {
    case 1:
        return "ERROR";
    case 2:
        return "INFO";
    case 4:
        return "DEBUG";
    default:
        return "UNKOWN";
    }
}

void AppendLogHead(std::string& out, std::time_t t, int level, int threadId, const char* sourceFile,
                   int line, int configuredLevel)
{
    const char* name = sourceFile != nullptr ? sourceFile : "";
    for (const char* p = name; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\')
            name = p + 1;
    }
    out.append(DateTimeText(t), 19);
    out.append(" | ");
    out.append(LevelName(level));
    out.append(" | ThreadID:");
    AppendInt(out, threadId);
    out.append(" | File: ");
    out.append(name);
    out.append(" | Line:");
    AppendInt(out, line);
    out.append(" |LogLevel(");
    AppendInt(out, configuredLevel);
    out.append("):");
}

void AppendHexDump(std::string& out, const unsigned char* data, int length)
{
    if (data == nullptr || length <= 0)
        return;
    static const char kDigits[] = "0123456789abcdef";
    size_t n = static_cast<size_t>(length);
    bool split = n > 16;
    out.reserve(out.size() + n * 3 + (split ? n / 16 + 1 : 0));
    for (size_t i = 0; i < n; ++i) {
        // A line feed before every group of 16 once the dump no longer fits one line.
        if (split && i % 16 == 0)
            out.push_back('\n');
        out.push_back(kDigits[data[i] >> 4]);
        out.push_back(kDigits[data[i] & 0x0f]);
        out.push_back(' ');
    }
}

void AppendFormatted(std::string& out, const char* format, va_list args)
{
    if (format == nullptr)
        return;
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            size_t len = next != nullptr ? static_cast<size_t>(next - p) : std::strlen(p);
            out.append(p, len);
            p += len;
            continue;
        }
        const char c1 = p[1];
        switch (c1) {
        case 'd':
            AppendInt(out, va_arg(args, int));
            p += 2;
            continue;
        case 'f':
            AppendPrintf(out, "%f", va_arg(args, double));
            p += 2;
            continue;
        case 's': {
            const char* s = va_arg(args, const char*);
            out.append(s != nullptr ? s : "(null)");
            p += 2;
            continue;
        }
        case 'c':
            out.push_back(static_cast<char>(va_arg(args, int)));
            p += 2;
            continue;
        case 'u':
            AppendUnsigned(out, va_arg(args, unsigned int), 10);
            p += 2;
            continue;
        case 'x':
            AppendUnsigned(out, va_arg(args, unsigned int), 16);
            p += 2;
            continue;
        default:
            break;
        }
        char conversion[8];
        if (c1 == '0' && IsDigit(p[2]) && (p[3] == 'd' || p[3] == 'x')) {
            std::snprintf(conversion, sizeof(conversion), "%%0%c%c", p[2], p[3]);
            if (p[3] == 'd')
                AppendPrintf(out, conversion, va_arg(args, int));
            else
                AppendPrintf(out, conversion, va_arg(args, unsigned int));
            p += 4;
        } else if (IsDigit(c1) && (p[2] == 'd' || p[2] == 'x')) {
            std::snprintf(conversion, sizeof(conversion), "%%%c%c", c1, p[2]);
            if (p[2] == 'd')
                AppendPrintf(out, conversion, va_arg(args, int));
            else
                AppendPrintf(out, conversion, va_arg(args, unsigned int));
            p += 3;
        } else if (c1 == '.' && IsDigit(p[2]) && p[3] == 'f') {
            std::snprintf(conversion, sizeof(conversion), "%%.%cf", p[2]);
            AppendPrintf(out, conversion, va_arg(args, double));
            p += 4;
        } else {
            // Not a conversion this formatter knows: the percent sign stays, no value is taken.
            out.push_back('%');
            p += 1;
        }
    }
}

std::string FileDate(std::time_t t)
{
    std::tm tmv {};
    if (localtime_r(&t, &tmv) == nullptr)
        return "0000-00-00";
    char buf[32];
    std::strftime(buf, sizeof(buf), "%Y-%m-%d", &tmv);
    return buf;
}

} // namespace orv::logfmt
