#pragma once
// The pieces of a log record, as free functions so they can be checked on
// their own: the head, the hex dump and the facility's own formatter.
#include <cstdarg>
#include <ctime>
#include <string>

namespace orv::logfmt {

// "ERROR", "INFO", "DEBUG", or "UNKOWN" for any other number.
const char* LevelName(int level);

// Appends "YYYY-MM-DD HH-MM-SS | LEVEL | ThreadID:n | File: name | Line:n |LogLevel(n):"
// for local time t. Only the part of sourceFile after its last '/' or '\' is shown.
void AppendLogHead(std::string& out, std::time_t t, int level, int threadId, const char* sourceFile,
                   int line, int configuredLevel);

// Appends "%02x " per byte; past 16 bytes every group of 16 starts on a new line.
void AppendHexDump(std::string& out, const unsigned char* data, int length);

// Expands the format: %d %f %s %c %u %x, %0Nd %0Nx %Nd %Nx %.Nf with one digit N.
// Any other character after %, or % at the end, is copied and takes no value.
void AppendFormatted(std::string& out, const char* format, va_list args);

// Local date "YYYY-MM-DD" as used in the log file names.
std::string FileDate(std::time_t t);

} // namespace orv::logfmt
