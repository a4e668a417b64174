#include "platform/TextFile.h"
#include "platform/WriteFully.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

CStdioFile::~CStdioFile()
{
    Close();
}

bool CStdioFile::Open(const std::string& path, unsigned flags)
{
    Close();
    m_bLastOpenWasLink = false;
    int oflags = O_CLOEXEC | O_NOFOLLOW;
    bool wantWrite = (flags & modeWrite) != 0;
    bool wantRead = (flags & modeRead) != 0;
    if (wantWrite && wantRead)
        oflags |= O_RDWR;
    else if (wantWrite)
        oflags |= O_WRONLY;
    else
        oflags |= O_RDONLY;
    if (flags & modeCreate) {
        oflags |= O_CREAT;
        if (!(flags & modeNoTruncate))
            oflags |= O_TRUNC;
        if (flags & modeExclusive)
            oflags |= O_EXCL;
    }
    if (flags & modeAppend)
        oflags |= O_APPEND;
    int fd = ::open(path.c_str(), oflags, 0640);
    if (fd < 0) {
        m_bLastOpenWasLink = errno == ELOOP;
        return false;
    }
    const char* fmode = (flags & modeAppend) ? (wantRead ? "a+b" : "ab")
                                             : (wantWrite && wantRead ? "r+b" : (wantWrite ? "wb" : "rb"));
    // "wb" through fdopen does not truncate; truncation was decided above.
    m_fp = ::fdopen(fd, fmode);
    if (m_fp == nullptr) {
        ::close(fd);
        return false;
    }
    m_strPath = path;
    return true;
}

void CStdioFile::Close()
{
    if (m_fp != nullptr) {
        std::fclose(m_fp);
        m_fp = nullptr;
    }
}

bool CStdioFile::WriteString(std::string_view text)
{
    if (m_fp == nullptr)
        return false;
    size_t start = 0;
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        size_t stop = nl == std::string_view::npos ? text.size() : nl;
        if (stop > start && std::fwrite(text.data() + start, 1, stop - start, m_fp) != stop - start)
            return false;
        if (nl == std::string_view::npos)
            break;
        if (std::fwrite("\r\n", 1, 2, m_fp) != 2)
            return false;
        start = nl + 1;
    }
    return true;
}

bool CStdioFile::Write(const void* data, size_t length)
{
    if (m_fp == nullptr)
        return false;
    return std::fwrite(data, 1, length, m_fp) == length;
}

bool CStdioFile::ReadString(std::string* line, size_t maxLength)
{
    if (m_fp == nullptr)
        return false;
    line->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(m_fp)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line->size() < maxLength)
            line->push_back(static_cast<char>(c));
    }
    if (!line->empty() && line->back() == '\r')
        line->pop_back();
    return any;
}

size_t CStdioFile::Read(void* data, size_t length)
{
    if (m_fp == nullptr)
        return 0;
    return std::fread(data, 1, length, m_fp);
}

bool CStdioFile::Seek(long offset, SeekFrom from)
{
    return m_fp != nullptr && std::fseek(m_fp, offset, from) == 0;
}

long CStdioFile::GetPosition() const
{
    return m_fp == nullptr ? -1 : std::ftell(m_fp);
}

long CStdioFile::GetLength() const
{
    if (m_fp == nullptr)
        return -1;
    std::fflush(m_fp);
    struct stat st;
    if (::fstat(::fileno(m_fp), &st) != 0)
        return -1;
    return static_cast<long>(st.st_size);
}

bool CStdioFile::Flush()
{
    return m_fp != nullptr && std::fflush(m_fp) == 0;
}

std::string CStdioFile::CrLf(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n')
            out.push_back('\r');
        out.push_back(c);
    }
    return out;
}

bool CStdioFile::WriteWholeAt(long offset, std::string_view bytes)
{
    if (m_fp == nullptr || offset < 0 || std::fflush(m_fp) != 0)
        return false;
    return WriteFullyAt(::fileno(m_fp), static_cast<off_t>(offset), bytes);
}

bool CStdioFile::AppendWhole(std::string_view bytes)
{
    if (m_fp == nullptr || std::fflush(m_fp) != 0)
        return false;
    struct stat st;
    if (::fstat(::fileno(m_fp), &st) != 0)
        return false;
    const long start = static_cast<long>(st.st_size);
    if (WriteWholeAt(start, bytes))
        return true;
    // What did land is a fragment that would shift every later record.
    const int saved = errno;
    Truncate(start);
    errno = saved;
    return false;
}

bool CStdioFile::WriteRaw(std::string_view bytes)
{
    return m_fp != nullptr && std::fflush(m_fp) == 0 && WriteFully(::fileno(m_fp), bytes);
}

bool CStdioFile::Truncate(long length)
{
    if (m_fp == nullptr || length < 0 || std::fflush(m_fp) != 0)
        return false;
    int rc;
    do
        rc = ::ftruncate(::fileno(m_fp), static_cast<off_t>(length));
    while (rc != 0 && errno == EINTR);
    return rc == 0;
}

bool CStdioFile::Remove(const std::string& path)
{
    return ::unlink(path.c_str()) == 0;
}

bool CStdioFile::Rename(const std::string& from, const std::string& to)
{
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool CStdioFile::Exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace platform
