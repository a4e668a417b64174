#pragma once
// A tiny tmpfs of its own, so a test can fill the disk for real: mounted on a
// fresh temporary folder and unmounted (and removed) afterwards. Mounting
// needs root (CAP_SYS_ADMIN); where that is missing Path() is empty and the
// test says why it was skipped.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "tests/support/TempDir.h"

namespace orvtest {

class SmallTmpfs {
public:
    explicit SmallTmpfs(size_t bytes) : m_dir("orv-tmpfs")
    {
        if (m_dir.Path().empty())
            return;
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        if (::mount("tmpfs", m_dir.Path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0)
            m_mounted = true;
        else
            m_why = std::strerror(errno);
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(m_dir.Path().c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    // Empty when no tmpfs could be mounted.
    std::string Path() const { return m_mounted ? m_dir.Path() : std::string(); }
    std::string File(const std::string& name) const { return m_dir.File(name); }
    const std::string& WhyNot() const { return m_why; }

private:
    TempDir m_dir;
    bool m_mounted = false;
    std::string m_why;
};

} // namespace orvtest
