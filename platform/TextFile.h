#pragma once
// A text file written as the Windows text mode writes it: every line feed
// goes to disk as CR LF, and a line read back loses its CR LF. Positions and
// lengths are byte offsets in the file. Errors are results, never exceptions.
// The class keeps its Windows-era name: the record files it writes keep that
// era's format, and the service's code reads as its designers wrote it.
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

class CStdioFile {
public:
    enum OpenFlags : unsigned {
        modeRead = 0x1,
        modeWrite = 0x2,
        modeReadWrite = 0x3,
        modeCreate = 0x4,     // create when missing (truncates unless modeNoTruncate)
        modeNoTruncate = 0x8, // keep existing content
        modeAppend = 0x10,    // every write lands at the end (O_APPEND), even beside another process
        modeExclusive = 0x20, // with modeCreate: fail when the name exists already (O_EXCL)
    };
    enum SeekFrom { begin = SEEK_SET, current = SEEK_CUR, end = SEEK_END };

    CStdioFile() = default;
    ~CStdioFile();
    CStdioFile(const CStdioFile&) = delete;
    CStdioFile& operator=(const CStdioFile&) = delete;

    // Never follows a symbolic link in the last component (LastOpenWasLink
    // then tells); a file it creates is 0640 (before the umask): the records
    // and logs name who did what.
    bool Open(const std::string& path, unsigned flags);
    bool LastOpenWasLink() const { return m_bLastOpenWasLink; }
    void Close();
    bool IsOpen() const { return m_fp != nullptr; }
    const std::string& GetFilePath() const { return m_strPath; }

    // Text writes: '\n' becomes "\r\n". Write takes raw bytes (zero bytes too).
    bool WriteString(std::string_view text);
    bool Write(const void* data, size_t length);
    // Reads one line without its line end; false at the end of the file.
    // A line longer than maxLength keeps its first maxLength bytes (the rest
    // of it is skipped), so a damaged file cannot make us allocate without bound.
    bool ReadString(std::string* line, size_t maxLength = 65536);
    // Reads raw bytes; returns how many were read.
    size_t Read(void* data, size_t length);

    bool Seek(long offset, SeekFrom from);
    bool SeekToEnd() { return Seek(0, end); }
    long GetPosition() const;
    long GetLength() const;
    bool Flush();

    // Unbuffered writes for records that must land whole or not at all.
    // AppendWhole writes the bytes (no line-end translation) at the end of
    // the file in as few write calls as the kernel allows; when it cannot
    // write them all (a full disk) it cuts the file back to where they began
    // and returns false. WriteWholeAt overwrites bytes in place.
    bool AppendWhole(std::string_view bytes);
    // The bytes at the current position (at the end with modeAppend) in one
    // write call where the kernel takes them whole, as log records need when
    // two processes share a file.
    bool WriteRaw(std::string_view bytes);
    bool WriteWholeAt(long offset, std::string_view bytes);
    bool Truncate(long length);
    // The text with each line feed as CR LF, as WriteString puts it on disk.
    static std::string CrLf(std::string_view text);

    static bool Remove(const std::string& path);
    static bool Rename(const std::string& from, const std::string& to);
    static bool Exists(const std::string& path);

private:
    std::FILE* m_fp = nullptr;
    std::string m_strPath;
    bool m_bLastOpenWasLink = false;
};

} // namespace platform
