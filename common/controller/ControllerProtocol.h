#pragma once
// The environment controller's serial protocol, in one place: operation
// indices and what each one does, the 9-byte frame and its checksum, and the
// layout of a user record. The service speaks it on the line; the
// client-service messages name its operation indices in their items.
#include <cstddef>
#include <cstdint>

namespace orv::ctl {

// ---- operation indices ----
// 0 to 17 read registers, 18 to 21 write set-points, 22 to 25 read and
// write a user record, 26 reads the status byte.
enum OperationIndex : int {
    OP_CHASSIS_HUMIDITY = 0,
    OP_CHASSIS_TEMP = 2,
    OP_REFRIGERANT_TEMP = 4,
    OP_REFRIGERANT_SIXTEENTHS = 5,
    OP_AUX_TEMP = 7,
    OP_AUX_SIXTEENTHS = 8,
    OP_WATCHDOG_COUNT = 10,
    OP_CALL_STATUS = 11,
    OP_ROOM_TEMP_SETTING = 12,
    OP_HUMIDITY_SETTING = 13,
    OP_OUTDOOR_TEMP = 14,
    OP_MAINS_STATUS = 15,
    OP_DOOR_STATUS = 16,
    OP_ALARM_CODE = 17,
    OP_WRITE_ROOM_TEMP = 18,
    OP_WRITE_ROOM_TEMP_BCD = 19,
    OP_WRITE_HUMIDITY = 20,
    OP_WRITE_HUMIDITY_BCD = 21,
    OP_READ_TELEPHONE = 22,
    OP_READ_PASSWORD = 23,
    OP_WRITE_TELEPHONE = 24,
    OP_WRITE_PASSWORD = 25,
    OP_READ_STATUS = 26,
};
constexpr int kLastOperation = OP_READ_STATUS;
constexpr int kFirstUserTableOperation = OP_READ_TELEPHONE;

constexpr bool IsOperation(int nIndex)
{
    return nIndex >= 0 && nIndex <= kLastOperation;
}

constexpr bool IsWriteOperation(int nIndex)
{
    return (nIndex >= OP_WRITE_ROOM_TEMP && nIndex <= OP_WRITE_HUMIDITY_BCD) || nIndex == OP_WRITE_TELEPHONE ||
           nIndex == OP_WRITE_PASSWORD;
}

constexpr bool IsUserTableOperation(int nIndex)
{
    return nIndex >= kFirstUserTableOperation && nIndex <= OP_WRITE_PASSWORD;
}

// ---- frames ----
constexpr size_t kFrameLength = 9;
constexpr size_t kChecksumAt = kFrameLength - 1;
constexpr size_t kWriteDataAt = 4;       // request bytes 4 to 7
constexpr int kMaxWriteBytes = 4;
constexpr int kMaxReadBytes = 8;
constexpr size_t kStatusDataAt = 2;      // the status answer's data start at byte 2
constexpr int kMaxStatusBytes = 6;
constexpr uint8_t kWriteAccepted = 0xAA; // answer byte 0 of an accepted write

// The most data bytes one exchange of nIndex can carry.
constexpr int MaxExchangeBytes(int nIndex)
{
    return IsWriteOperation(nIndex) ? kMaxWriteBytes : (nIndex == OP_READ_STATUS ? kMaxStatusBytes : kMaxReadBytes);
}

// The sum of bytes 0 to 7, modulo 256.
constexpr uint8_t Checksum(const uint8_t* frame)
{
    unsigned sum = 0;
    for (size_t i = 0; i < kChecksumAt; ++i)
        sum += frame[i];
    return static_cast<uint8_t>(sum);
}

// The identification probe and the first two bytes of its answer.
constexpr uint8_t kProbeRequest[kFrameLength] = {0x91, 0x19, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xAA};
constexpr uint8_t kProbeAnswer0 = 0x19;
constexpr uint8_t kProbeAnswer1 = 0x91;

// The address byte of each operation; for the user-table operations the
// address inside a user's record.
constexpr uint8_t kCommandTable[kLastOperation + 1] = {
    0x78, 0x79, 0x68, 0x69, 0x3C, 0x6B, 0x6C, 0x7A, 0x7B, 0x7C, 0x3F, 0x4B, 0x6D, 0x7D,
    0x3B, 0x26, 0x25, 0x22, 0x6D, 0x6E, 0x7D, 0x7E, 0x03, 0x00, 0x03, 0x00, 0xFF,
};

// ---- readings ----
// Status bits: a set bit means mains present, door open, damper open.
constexpr int kMainsPresentBit = 0x10; // reading of index 15
constexpr int kDoorOpenBit = 0x20;     // reading of index 16
constexpr int kDamperOpenBit = 0x40;   // status byte, index 26
// A refrigerant or outdoor temperature from this value on means no sensor.
constexpr int kUnknownTemperatureFrom = 100;

// The set-points the controller takes: room temperature in whole degrees,
// humidity limit in percent.
constexpr int kRoomTempMin = 10;
constexpr int kRoomTempMax = 30;
constexpr int kHumidityLimitMin = 30;
constexpr int kHumidityLimitMax = 75;

// ---- the user table ----
// Users 0 to 9, one 16-byte record each: the password in bytes 0 to 2, the
// telephone number in bytes 3 to 9. An empty record starts its telephone
// field with FF.
constexpr int kMaxUserNumber = 9;
constexpr unsigned kUserRecordLength = 16;
constexpr unsigned kPasswordFieldLength = 3;
constexpr unsigned kTelephoneFieldLength = 7;
constexpr uint8_t kEmptyUserMark = 0xFF;

constexpr bool IsUserNumber(int nUser)
{
    return nUser >= 0 && nUser <= kMaxUserNumber;
}

// User 0, the administrator, can be neither added nor deleted.
constexpr bool IsOtherUserNumber(int nUser)
{
    return nUser >= 1 && nUser <= kMaxUserNumber;
}

// The address byte of an exchange: from index 22 on (the user table and
// the status read) the user's record is added, the offset always. Modulo 256.
constexpr uint8_t ExchangeAddress(int nIndex, int nUser, int nOffset)
{
    const unsigned base = kCommandTable[nIndex] + static_cast<unsigned>(nOffset);
    return static_cast<uint8_t>(nIndex >= kFirstUserTableOperation
                                    ? base + kUserRecordLength * static_cast<unsigned>(nUser)
                                    : base);
}

// Whether a user-table address falls on a password field.
constexpr bool IsPasswordAddress(uint8_t address)
{
    return address % kUserRecordLength < kPasswordFieldLength;
}

} // namespace orv::ctl
