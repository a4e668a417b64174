// The private-profile reader on an arbitrary config.ini: the keys the
// programs read, at the buffer sizes they use, then one key written and the
// file read again. Values never exceed the buffer, a smaller buffer gives a
// prefix, and a write changes the one key it names and nothing else.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fuzzing/FuzzCheck.h"
#include "platform/Ini.h"

namespace {

struct Probe {
    const char* section;
    const char* key;
};

// Keys the service and the client read, and a spelling in another case.
constexpr Probe kProbes[] = {
    {"ComPort", "scan"},
    {"ComPort", "ports"},
    {"serverparam", "serverport"},
    {"serverparam", "serverip"},
    {"serverparam", "passwordmask"},
    {"TimeInterVal", "timeinterval"},
    {"TimeInterVal", "WriteAndReadInterval"},
    {"BaseParam", "BasePort"},
    {"BaseParam", "videoframetrate"},
    {"BaseParam", "loglevel"},
    {"loginuser", "usernumber"},
    {"RecordMode", "recordmode"},
    {"TimeLen", "timelen"},
    {"RECORDCOUNT", "RecordCount"},
};
constexpr size_t kProbeCount = sizeof kProbes / sizeof kProbes[0];
constexpr size_t kWholeValue = 1 << 16;
const char kMissing[] = "\x01missing";
const char kMissingToo[] = "\x02missing";
constexpr int kMissingInt = -424242;

class FuzzFolder {
public:
    FuzzFolder()
    {
        std::error_code ec;
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "orv-fuzz-ini-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) != nullptr)
            m_path = tmpl;
    }
    ~FuzzFolder()
    {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    std::string File() const { return m_path + "/config.ini"; }
    bool Ok() const { return !m_path.empty(); }

private:
    std::string m_path;
};

bool WriteFile(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

std::vector<std::string> ReadAll(const std::string& path)
{
    std::vector<std::string> values;
    for (const Probe& p : kProbes)
        values.push_back(platform::GetPrivateProfileString(p.section, p.key, kMissing, kWholeValue, path));
    return values;
}

bool AllDigits(const std::string& s)
{
    if (s.empty() || s.size() > 9)
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static FuzzFolder folder;
    if (!folder.Ok() || size > 64 * 1024)
        return 0;
    const std::string path = folder.File();
    if (!WriteFile(path, data, size))
        return 0;

    const std::vector<std::string> before = ReadAll(path);
    for (size_t i = 0; i < kProbeCount; ++i) {
        const Probe& p = kProbes[i];
        const std::string& whole = before[i];
        for (size_t bufferSize : {size_t(0), size_t(1), size_t(9), size_t(16)}) {
            const std::string cut = platform::GetPrivateProfileString(p.section, p.key, kMissing, bufferSize, path);
            FUZZ_CHECK(cut.size() + 1 <= std::max<size_t>(bufferSize, 1));
            FUZZ_CHECK(whole.compare(0, cut.size(), cut) == 0);
        }
        const int n = platform::GetPrivateProfileInt(p.section, p.key, kMissingInt, path);
        const bool missing =
            whole == kMissing &&
            platform::GetPrivateProfileString(p.section, p.key, kMissingToo, kWholeValue, path) == kMissingToo;
        if (missing)
            FUZZ_CHECK(n == kMissingInt);
        else if (AllDigits(whole))
            FUZZ_CHECK(n == std::atoi(whole.c_str()));

        // The range reader: inside the range or the default, never a wrapped number.
        const platform::IntSetting checked =
            platform::GetPrivateProfileIntInRange(p.section, p.key, kMissingInt, 0, 65535, path);
        if (missing)
            FUZZ_CHECK(checked.value == kMissingInt && !checked.outOfRange && checked.text.empty());
        else if (checked.outOfRange)
            FUZZ_CHECK(checked.value == kMissingInt);
        else if (!checked.text.empty())
            FUZZ_CHECK(checked.value >= 0 && checked.value <= 65535 && checked.value == n);
    }

    // A UTF-8 byte-order mark before the same text changes nothing that is read.
    static const uint8_t kBom[] = {0xEF, 0xBB, 0xBF};
    if (size < 3 || std::memcmp(data, kBom, 3) != 0) {
        std::vector<uint8_t> marked(kBom, kBom + 3);
        marked.insert(marked.end(), data, data + size);
        const std::string markedPath = path + ".bom";
        if (WriteFile(markedPath, marked.data(), marked.size()))
            FUZZ_CHECK(ReadAll(markedPath) == before);
    }

    // One key written; read back it is the value, every other key as before.
    const size_t target = size % kProbeCount;
    const std::string value = "fz" + std::to_string(size);
    FUZZ_CHECK(platform::WritePrivateProfileString(kProbes[target].section, kProbes[target].key, value, path));
    const std::vector<std::string> after = ReadAll(path);
    for (size_t i = 0; i < kProbeCount; ++i)
        FUZZ_CHECK(after[i] == (i == target ? value : before[i]));
    return 0;
}
