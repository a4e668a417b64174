#include "platform/Ini.h"
#include "platform/WriteFully.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace platform {

namespace {

// A configuration file is small; anything larger is not one of ours and is
// read only up to this size (and never rewritten, so nothing is cut off).
constexpr size_t kMaxIniBytes = 4 * 1024 * 1024;

// Read-modify-write of a file must not interleave between threads.
std::mutex g_writeMutex;

struct Line {
    std::string text; // without its line end
    bool crlf = false;
    bool hasEnd = false; // the last line of a file may have no line end
};

struct IniFile {
    std::vector<Line> lines;
    bool crlf = false;    // style used for lines we add
    bool complete = true; // false when the file was larger than we read
    bool bom = false;     // began with a UTF-8 byte-order mark, kept when written back
};

// What some editors put before the first line of a file saved as UTF-8.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr size_t kUtf8BomLength = 3;

char FoldAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (FoldAscii(a[i]) != FoldAscii(b[i]))
            return false;
    return true;
}

bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

std::string Trim(const std::string& s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.substr(b, e - b);
}

// False when the file does not exist or cannot be read.
bool LoadFile(const std::string& path, IniFile* file)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string data;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        size_t room = kMaxIniBytes - data.size();
        if (static_cast<size_t>(n) > room) {
            data.append(buf, room);
            file->complete = false;
            break;
        }
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);

    bool styleSeen = false;
    size_t start = 0;
    // Without this the first section's header would not read as one.
    if (data.compare(0, kUtf8BomLength, kUtf8Bom) == 0) {
        file->bom = true;
        start = kUtf8BomLength;
    }
    while (start < data.size()) {
        size_t nl = data.find('\n', start);
        Line line;
        if (nl == std::string::npos) {
            line.text = data.substr(start);
            start = data.size();
        } else {
            line.text = data.substr(start, nl - start);
            line.hasEnd = true;
            if (!line.text.empty() && line.text.back() == '\r') {
                line.text.pop_back();
                line.crlf = true;
            }
            if (!styleSeen) {
                file->crlf = line.crlf;
                styleSeen = true;
            }
            start = nl + 1;
        }
        file->lines.push_back(std::move(line));
    }
    return true;
}

// The section name of a "[name]" line, or false for any other line.
bool ParseSection(const std::string& text, std::string* name)
{
    std::string t = Trim(text);
    if (t.size() < 2 || t.front() != '[')
        return false;
    size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    *name = Trim(t.substr(1, close - 1));
    return true;
}

// Key and raw value of a "key=value" line; comments and other lines give false.
bool ParseKey(const std::string& text, std::string* key, std::string* value)
{
    std::string t = Trim(text);
    if (t.empty() || t.front() == ';')
        return false;
    size_t eq = t.find('=');
    if (eq == std::string::npos)
        return false;
    *key = Trim(t.substr(0, eq));
    if (value != nullptr)
        *value = Trim(t.substr(eq + 1));
    return true;
}

// Line index of the first matching section header, or -1.
long FindSection(const IniFile& file, const std::string& section)
{
    std::string name;
    for (size_t i = 0; i < file.lines.size(); ++i)
        if (ParseSection(file.lines[i].text, &name) && EqualNoCase(name, section))
            return static_cast<long>(i);
    return -1;
}

// Line index of the key within the section starting at sectionLine, or -1;
// *sectionEnd is the index of the next section header (or the line count).
long FindKey(const IniFile& file, long sectionLine, const std::string& key, size_t* sectionEnd, std::string* value)
{
    std::string name;
    std::string k;
    long found = -1;
    size_t i = static_cast<size_t>(sectionLine) + 1;
    for (; i < file.lines.size(); ++i) {
        if (ParseSection(file.lines[i].text, &name))
            break;
        if (found < 0 && ParseKey(file.lines[i].text, &k, value) && EqualNoCase(k, key))
            found = static_cast<long>(i);
    }
    if (sectionEnd != nullptr)
        *sectionEnd = i;
    return found;
}

std::string Unquote(std::string raw)
{
    if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front())
        raw = raw.substr(1, raw.size() - 2);
    return raw;
}

bool LookUp(const std::string& section, const std::string& key, const std::string& path, std::string* value)
{
    IniFile file;
    if (!LoadFile(path, &file))
        return false;
    long sec = FindSection(file, section);
    if (sec < 0)
        return false;
    std::string raw;
    if (FindKey(file, sec, key, nullptr, &raw) < 0)
        return false;
    *value = Unquote(std::move(raw));
    return true;
}

std::string ParentFolder(const std::string& path)
{
    size_t cut = path.rfind('/');
    if (cut == std::string::npos)
        return ".";
    if (cut == 0)
        return "/";
    return path.substr(0, cut);
}

// Writes the new content beside the file and renames it over, so a reader
// never sees half a file.
bool StoreFile(const std::string& path, const IniFile& file)
{
    std::string target = path;
    // Replace what a symbolic link points at, not the link itself.
    struct stat lst;
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        char* real = ::realpath(path.c_str(), nullptr);
        if (real != nullptr) {
            target = real;
            std::free(real);
        }
    }
    mode_t mode = 0644;
    struct stat st;
    if (::stat(target.c_str(), &st) == 0)
        mode = st.st_mode & 07777;

    std::string content = file.bom ? kUtf8Bom : "";
    for (const Line& line : file.lines) {
        content += line.text;
        if (line.hasEnd)
            content += line.crlf ? "\r\n" : "\n";
    }

    std::string tmpl = ParentFolder(target) + "/.ini.XXXXXX";
    std::vector<char> name(tmpl.begin(), tmpl.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return false;
    bool ok = ::fchmod(fd, mode) == 0 && WriteFully(fd, content) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (ok)
        ok = ::rename(name.data(), target.c_str()) == 0;
    if (!ok)
        ::unlink(name.data());
    return ok;
}

} // namespace

int GetPrivateProfileInt(const std::string& section, const std::string& key, int defaultValue,
                         const std::string& path)
{
    std::string value;
    if (!LookUp(section, key, path, &value) || value.empty())
        return defaultValue;
    size_t i = 0;
    bool negative = false;
    if (value[i] == '-' || value[i] == '+') {
        negative = value[i] == '-';
        ++i;
    }
    long long n = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        n = n * 10 + (value[i] - '0');
        if (n > static_cast<long long>(INT_MAX) + 1)
            n = static_cast<long long>(INT_MAX) + 1; // saturate, no overflow
    }
    if (negative)
        n = -n;
    if (n > INT_MAX)
        n = INT_MAX;
    return static_cast<int>(n);
}

IntSetting GetPrivateProfileIntInRange(const std::string& section, const std::string& key, int defaultValue,
                                       long long minValue, long long maxValue, const std::string& path)
{
    IntSetting setting;
    setting.value = defaultValue;
    if (!LookUp(section, key, path, &setting.text) || setting.text.empty()) {
        setting.text.clear();
        return setting;
    }
    size_t i = 0;
    bool negative = false;
    if (setting.text[i] == '-' || setting.text[i] == '+') {
        negative = setting.text[i] == '-';
        ++i;
    }
    const size_t firstDigit = i;
    // Far past any int: the digits after this only make it further out of range.
    constexpr long long kFarOut = 1LL << 40;
    long long n = 0;
    for (; i < setting.text.size() && setting.text[i] >= '0' && setting.text[i] <= '9'; ++i)
        n = std::min(n * 10 + (setting.text[i] - '0'), kFarOut);
    if (i == firstDigit) {
        // No leading digits reads as 0, as the plain reader has it.
        n = 0;
    }
    if (negative)
        n = -n;
    if (n < minValue || n > maxValue) {
        setting.outOfRange = true;
        return setting;
    }
    setting.value = static_cast<int>(n);
    return setting;
}

std::string GetPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, size_t bufferSize,
                                    const std::string& path)
{
    if (bufferSize == 0)
        return std::string();
    std::string value;
    if (!LookUp(section, key, path, &value))
        value = defaultValue;
    if (value.size() > bufferSize - 1)
        value.resize(bufferSize - 1);
    return value;
}

bool WritePrivateProfileString(const std::string& section, const std::string& key,
                               const std::string& value, const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_writeMutex);
    IniFile file;
    if (!LoadFile(path, &file)) {
        if (errno != ENOENT)
            return false; // exists but unreadable: do not replace it
    }
    if (!file.complete)
        return false;

    auto newLine = [&file](std::string text) {
        Line line;
        line.text = std::move(text);
        line.crlf = file.crlf;
        line.hasEnd = true;
        return line;
    };
    // A line we add after the last one needs the last one to end first.
    if (!file.lines.empty() && !file.lines.back().hasEnd) {
        file.lines.back().hasEnd = true;
        file.lines.back().crlf = file.crlf;
    }

    long sec = FindSection(file, section);
    if (sec < 0) {
        file.lines.push_back(newLine("[" + section + "]"));
        file.lines.push_back(newLine(key + "=" + value));
        return StoreFile(path, file);
    }
    size_t sectionEnd = 0;
    std::string ignored;
    long at = FindKey(file, sec, key, &sectionEnd, &ignored);
    if (at >= 0) {
        // Keep the key as the file spells it.
        std::string existing;
        ParseKey(file.lines[static_cast<size_t>(at)].text, &existing, nullptr);
        file.lines[static_cast<size_t>(at)].text = existing + "=" + value;
        return StoreFile(path, file);
    }
    // New key: after the section's last non-blank line, before blank
    // separator lines that precede the next section.
    size_t insertAt = sectionEnd;
    while (insertAt > static_cast<size_t>(sec) + 1 && Trim(file.lines[insertAt - 1].text).empty())
        --insertAt;
    file.lines.insert(file.lines.begin() + static_cast<long>(insertAt), newLine(key + "=" + value));
    return StoreFile(path, file);
}

std::vector<std::pair<std::string, std::string>> GetPrivateProfileSection(const std::string& section,
                                                                          const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> entries;
    IniFile file;
    if (!LoadFile(path, &file))
        return entries;
    const long sec = FindSection(file, section);
    if (sec < 0)
        return entries;
    std::string name, key, value;
    for (size_t i = static_cast<size_t>(sec) + 1; i < file.lines.size(); ++i) {
        if (ParseSection(file.lines[i].text, &name))
            break;
        if (ParseKey(file.lines[i].text, &key, &value))
            entries.emplace_back(key, Unquote(value));
    }
    return entries;
}

} // namespace platform
