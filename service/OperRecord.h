#pragma once
// One operation record as a handler hands it to "UserOper.log": 70 bytes,
// zero-filled; the record file puts the time in bytes 0 to 20, the GBK text
// of the operation starts at byte 25.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace orv {

constexpr size_t kOperRecordLength = 70;
constexpr size_t kOperTextOffset = 25;
constexpr size_t kOperTextLength = kOperRecordLength - kOperTextOffset;

using OperRecord = std::array<uint8_t, kOperRecordLength>;

// A record whose text is formatted from gbkFormat, cut to fit its field.
template <typename... Args>
OperRecord MakeOperRecord(const char* gbkFormat, Args... args)
{
    OperRecord record{};
    std::snprintf(reinterpret_cast<char*>(record.data() + kOperTextOffset), kOperTextLength, gbkFormat, args...);
    return record;
}

} // namespace orv
