#pragma once
// A fresh folder below TMPDIR per test, removed with everything in it afterwards.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace orvtest {

class TempDir {
public:
    // Slash: Path() ends in '/', for code that appends file names to it directly.
    enum class Ending { Bare, Slash };

    explicit TempDir(const std::string& prefix = "orv-test", Ending ending = Ending::Bare)
    {
        std::error_code ec;
        std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
        if (ec)
            tmp = "/tmp";
        std::string tmpl = (tmp / (prefix + "-XXXXXX")).string();
        if (char* made = ::mkdtemp(tmpl.data())) {
            m_base = made;
            m_path = ending == Ending::Slash ? m_base + "/" : m_base;
        }
    }
    ~TempDir()
    {
        std::error_code ec;
        if (!m_base.empty())
            std::filesystem::remove_all(m_base, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Empty when the folder could not be made.
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_base + "/" + name; }

private:
    std::string m_base; // without the ending slash
    std::string m_path;
};

} // namespace orvtest
