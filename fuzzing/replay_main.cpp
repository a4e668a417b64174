// Runs saved inputs through a harness without libFuzzer: every regular file
// named on the command line, or found in a folder named there, in name
// order. Each input goes in an exact-size heap copy so the sanitizers see a
// read one byte past its end. An empty folder is a failure: a corpus that
// went missing must not pass as a clean run.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fuzzing/FuzzCheck.h"

namespace {

// Anything larger is not a seed of ours.
constexpr std::uintmax_t kMaxInput = 1 << 20;

bool RunFile(const std::filesystem::path& path)
{
    std::error_code ec;
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (ec || size > kMaxInput) {
        std::fprintf(stderr, "skipped %s: unreadable or too large\n", path.c_str());
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        return false;
    }
    std::unique_ptr<unsigned char[]> copy(new unsigned char[bytes.size() > 0 ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), copy.get());
    // Like libFuzzer: a valid pointer even for an empty input.
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    size_t ran = 0;
    bool failed = false;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        std::error_code ec;
        std::vector<std::filesystem::path> files;
        if (std::filesystem::is_directory(arg, ec)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg, ec))
                if (entry.is_regular_file(ec))
                    files.push_back(entry.path());
            std::sort(files.begin(), files.end());
            if (files.empty()) {
                std::fprintf(stderr, "no inputs in %s\n", argv[i]);
                failed = true;
            }
        } else {
            files.push_back(arg);
        }
        for (const auto& file : files) {
            if (RunFile(file))
                ++ran;
            else
                failed = true;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <input file or folder>...\n", argv[0]);
        return 2;
    }
    std::printf("%zu inputs ran\n", ran);
    return failed ? 1 : 0;
}
