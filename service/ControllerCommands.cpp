// The controller's operations: each operation index 0 to 26 names a frame
// kind, a length code and an address; the user-table operations address one
// 16-byte record per user.
#include <cstring>

#include "common/log/Log.h"
#include "service/WatchService.h"

namespace orv {

namespace {

constexpr int kLastIndex = 26;
constexpr int kMaxWriteBytes = 4; // request bytes 4 to 7
constexpr unsigned kUserRecordLength = 16;
constexpr int kIndexTelephoneRead = 22;
constexpr int kTelephoneLength = 7;
constexpr uint8_t kEmptyUser = 0xFF;

constexpr uint8_t kCommandTable[kLastIndex + 1] = {
    0x78, 0x79, 0x68, 0x69, 0x3C, 0x6B, 0x6C, 0x7A, 0x7B, 0x7C, 0x3F, 0x4B, 0x6D, 0x7D,
    0x3B, 0x26, 0x25, 0x22, 0x6D, 0x6E, 0x7D, 0x7E, 0x03, 0x00, 0x03, 0x00, 0xFF,
};

} // namespace

const uint8_t* CWatchService::CommandTable()
{
    return kCommandTable;
}

BOOL CWatchService::GetWriteComString(int nLen, int nIndex, uint8_t* pFrame, const uint8_t* pData)
{
    ORV_LOG_STR(LOG_DEBUG, "Start CWatchService::GetWriteComString");
    if (nIndex < 0 || nIndex > kLastIndex || pFrame == nullptr)
        return FALSE;
    const bool writesData = (nIndex >= 18 && nIndex <= 21) || nIndex == 24 || nIndex == 25;
    // Only bytes 4 to 7 carry data.
    if (writesData && (nLen < 0 || nLen > kMaxWriteBytes || (nLen > 0 && pData == nullptr)))
        return FALSE;

    if (nIndex <= 21)
        pFrame[0] = 0x92;
    else if (nIndex <= 25)
        pFrame[0] = 0x8F;
    else
        pFrame[0] = 0x9A;
    pFrame[2] = m_byCommand[nIndex];

    if (nIndex <= 17) {
        pFrame[1] = static_cast<uint8_t>(0xA0 + nLen);
    } else if (nIndex <= 21) {
        pFrame[1] = static_cast<uint8_t>(0x50 + nLen);
        std::memcpy(pFrame + 4, pData, static_cast<size_t>(nLen));
    } else if (nIndex <= 23) {
        pFrame[1] = static_cast<uint8_t>(0x80 + nLen);
    } else if (nIndex <= 25) {
        pFrame[1] = static_cast<uint8_t>(nLen);
        std::memcpy(pFrame + 4, pData, static_cast<size_t>(nLen));
    }
    // Index 26 leaves byte 1 at 0.
    ORV_LOG_STR(LOG_DEBUG, "End CWatchService::GetWriteComString");
    return TRUE;
}

BOOL CWatchService::BuildRequestFrame(int nIndex, const uint8_t* pData, int nLen, int nUser, int nOffset,
                                      uint8_t* pFrame)
{
    if (pFrame == nullptr)
        return FALSE;
    std::memset(pFrame, 0, 9);
    if (!GetWriteComString(nLen, nIndex, pFrame, pData != nullptr ? pData + nOffset : nullptr))
        return FALSE;
    // All address arithmetic is modulo 256.
    if (nIndex >= kIndexTelephoneRead)
        pFrame[2] = static_cast<uint8_t>(m_byCommand[nIndex] + kUserRecordLength * static_cast<unsigned>(nUser) +
                                         static_cast<unsigned>(nOffset));
    else
        pFrame[2] = static_cast<uint8_t>(pFrame[2] + static_cast<unsigned>(nOffset));
    unsigned sum = 0;
    for (int i = 0; i < 8; ++i)
        sum += pFrame[i];
    pFrame[8] = static_cast<uint8_t>(sum);
    return TRUE;
}

int CWatchService::CheckUserExist(int nUser)
{
    uint8_t telephone[kTelephoneLength] = {};
    if (!WriteAndReadFile(kIndexTelephoneRead, nullptr, kTelephoneLength, telephone, nUser, 0)) {
        ORV_LOG_STR(LOG_DEBUG, "WriteAndReadFile failed!");
        return -1;
    }
    // An empty user record starts its telephone field with FF.
    return telephone[0] == kEmptyUser ? 6 : 0;
}

} // namespace orv
