#pragma once
// The service's operation record "UserOper.log" as the tests read it: a
// 23-byte header with the count, then records of 72 bytes (stamp, padding,
// the GBK text zero-padded, CR LF).
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/support/Files.h"

namespace orvtest {

// The header line of "UserOper.log" for a count, as stored (GBK, CR LF).
inline std::string OperHeader(unsigned count)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%10u", count);
    return platform::Utf8ToGbk("记录总条数:") + digits + "\r\n";
}

// The operation texts (GBK, without their zero padding) of "UserOper.log".
inline std::vector<std::string> OperTexts(const std::string& logPath)
{
    std::vector<std::string> texts;
    const std::string file = ReadAll(logPath);
    for (size_t p = 23; p + 72 <= file.size(); p += 72)
        texts.push_back(std::string(file.c_str() + p + 25));
    return texts;
}

} // namespace orvtest
