#pragma once
// What an operator's request needs of the rest of the service, and no more:
// the controller (one exchange, the user check, whether the line is open)
// and the operator record. The service object provides both.
#include <cstddef>
#include <cstdint>

#include "common/net/TcpConn.h"

namespace orv {

class IControllerAccess {
public:
    // What CheckUserExist finds (the numbers are the ones callers log).
    enum UserCheck : int { USER_CHECK_FAILED = -1, USER_EXISTS = 0, USER_NOT_FOUND = 6 };

    // One exchange of operation nIndex for user nUser at nOffset; false when
    // the controller gave no valid answer.
    virtual BOOL WriteAndReadFile(int nIndex, const uint8_t* pData, int nLen, uint8_t* pOut, int nUser,
                                  int nOffset) = 0;
    virtual int CheckUserExist(int nUser) = 0;
    virtual bool ControllerPortOpen() const = 0;

protected:
    ~IControllerAccess() = default;
};

class IOperatorRecord {
public:
    // One 70-byte record; its first 21 bytes are filled with the time. 0 when dropped.
    virtual int WriteOperatorLog(uint8_t* pRecord) = 0;
    // The record of one item of an update request.
    virtual void RecordUpdateOperation(uint32_t nType, const uint8_t* pData, uint32_t nIndex, int nOperator,
                                       int nTarget, int nLen) = 0;

protected:
    ~IOperatorRecord() = default;
};

} // namespace orv
