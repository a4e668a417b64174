// The controller's operations: each operation index 0 to 26 names a frame
// kind, a length code and an address; the user-table operations address one
// 16-byte record per user.
#include <cstring>

#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"
#include "service/WatchService.h"

namespace orv {

const uint8_t* CWatchService::CommandTable()
{
    return ctl::kCommandTable;
}

BOOL CWatchService::GetWriteComString(int nLen, int nIndex, uint8_t* pFrame, const uint8_t* pData)
{
    ORV_LOG_STR(LOG_DEBUG, "Start CWatchService::GetWriteComString");
    if (!ctl::IsOperation(nIndex) || pFrame == nullptr)
        return FALSE;
    // Only bytes 4 to 7 carry data.
    if (ctl::IsWriteOperation(nIndex) && (nLen < 0 || nLen > ctl::kMaxWriteBytes || (nLen > 0 && pData == nullptr)))
        return FALSE;

    if (nIndex <= ctl::OP_WRITE_HUMIDITY_BCD)
        pFrame[0] = 0x92;
    else if (nIndex <= ctl::OP_WRITE_PASSWORD)
        pFrame[0] = 0x8F;
    else
        pFrame[0] = 0x9A;
    pFrame[2] = m_byCommand[nIndex];

    if (nIndex <= ctl::OP_ALARM_CODE) {
        pFrame[1] = static_cast<uint8_t>(0xA0 + nLen);
    } else if (nIndex <= ctl::OP_WRITE_HUMIDITY_BCD) {
        pFrame[1] = static_cast<uint8_t>(0x50 + nLen);
        std::memcpy(pFrame + ctl::kWriteDataAt, pData, static_cast<size_t>(nLen));
    } else if (nIndex <= ctl::OP_READ_PASSWORD) {
        pFrame[1] = static_cast<uint8_t>(0x80 + nLen);
    } else if (nIndex <= ctl::OP_WRITE_PASSWORD) {
        pFrame[1] = static_cast<uint8_t>(nLen);
        std::memcpy(pFrame + ctl::kWriteDataAt, pData, static_cast<size_t>(nLen));
    }
    // The status read leaves byte 1 at 0.
    ORV_LOG_STR(LOG_DEBUG, "End CWatchService::GetWriteComString");
    return TRUE;
}

BOOL CWatchService::BuildRequestFrame(int nIndex, const uint8_t* pData, int nLen, int nUser, int nOffset,
                                      uint8_t* pFrame)
{
    if (pFrame == nullptr)
        return FALSE;
    std::memset(pFrame, 0, ctl::kFrameLength);
    if (!GetWriteComString(nLen, nIndex, pFrame, pData != nullptr ? pData + nOffset : nullptr))
        return FALSE;
    pFrame[2] = ctl::ExchangeAddress(nIndex, nUser, nOffset);
    pFrame[ctl::kChecksumAt] = ctl::Checksum(pFrame);
    return TRUE;
}

int CWatchService::CheckUserExist(int nUser)
{
    uint8_t telephone[ctl::kTelephoneFieldLength] = {};
    if (!WriteAndReadFile(ctl::OP_READ_TELEPHONE, nullptr, ctl::kTelephoneFieldLength, telephone, nUser, 0)) {
        ORV_LOG_STR(LOG_DEBUG, "WriteAndReadFile failed!");
        return USER_CHECK_FAILED;
    }
    return telephone[0] == ctl::kEmptyUserMark ? USER_NOT_FOUND : USER_EXISTS;
}

} // namespace orv
