#pragma once
// The system's texts live in code page 936 (GBK) in files, logs and messages;
// the sources hold UTF-8. These convert with glibc iconv where bytes are made.
#include <string>
#include <string_view>

namespace platform {

// Bytes that cannot be converted are replaced by '?'.
std::string Utf8ToGbk(std::string_view utf8);
std::string GbkToUtf8(std::string_view gbk);

// GBK form of a UTF-8 string literal, converted once and kept for the life of
// the process, so it can be passed where a const char* format is expected.
const char* GBK(const char* utf8Literal);

} // namespace platform
