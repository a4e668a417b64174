// Operator requests: one thread per connection reads messages and hands each
// to the handler of its type, which checks the user against the controller's
// user table, carries the request out with controller exchanges and answers.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/log/Log.h"
#include "common/msg/Messages.h"
#include "platform/CodePage.h"
#include "platform/Tick.h"
#include "service/PasswordDump.h"
#include "service/WatchService.h"

namespace orv {

namespace {

// Operation indices the handlers treat specially.
constexpr uint32_t kIndexTelephoneRead = 22;
constexpr uint32_t kIndexTelephoneWrite = 24;
constexpr uint32_t kIndexPasswordRead = 23;
constexpr uint32_t kIndexPasswordWrite = 25;
constexpr uint8_t kWriteAccepted = 0xAA;
constexpr uint8_t kMaxUserNumber = 9;
constexpr uint8_t kTelephoneFieldLength = 7;
constexpr uint8_t kPasswordFieldLength = 3;
constexpr size_t kOperRecordLength = 70;
constexpr size_t kOperTextOffset = 25;
constexpr size_t kOperTextLength = kOperRecordLength - kOperTextOffset;
constexpr size_t kQueryReplyHead = 16;

void SendReply(CWatchService* svc, SOCKET hSocket, const uint8_t* reply, size_t length)
{
    // A failed send is not looked at: the client notices its own time-out.
    svc->m_TcpConn.SendMsg(reinterpret_cast<const char*>(reply), hSocket, static_cast<int>(length));
}

// The short reply: length 12, type 2, result.
void SendResult(CWatchService* svc, SOCKET hSocket, uint32_t result)
{
    std::vector<uint8_t> ack = msg::BuildAck(result);
    SendReply(svc, hSocket, ack.data(), ack.size());
}

// A refused query still gets a query reply: no items, only the result.
void SendEmptyQueryReply(CWatchService* svc, SOCKET hSocket, uint32_t result)
{
    uint8_t reply[kQueryReplyHead] = {};
    msg::WriteBE32(reply, kQueryReplyHead);
    msg::WriteBE32(reply + 4, msg::ACK_RESULT);
    msg::WriteBE32(reply + 8, result);
    SendReply(svc, hSocket, reply, sizeof reply);
}

// Formats an operation text into a zeroed record and appends it.
template <typename... Args>
void WriteOperText(CWatchService* svc, const char* gbkFormat, Args... args)
{
    uint8_t record[kOperRecordLength] = {};
    std::snprintf(reinterpret_cast<char*>(record + kOperTextOffset), kOperTextLength, gbkFormat, args...);
    svc->WriteOperatorLog(record);
}

// The controller's table has users 0 to 9; a larger number would wrap the
// record address onto another user's record (16 lands on user 0's).
bool IsUserNumber(uint8_t user)
{
    return user <= kMaxUserNumber;
}

// A user record holds the telephone number in 7 bytes and the password in 3;
// a longer item would run on into the next field or the next user's record.
bool ItemsFitTheirFields(const msg::ParsedUpdate& update)
{
    for (const msg::ParsedUpdateItem& item : update.items) {
        if (item.nIndex == kIndexTelephoneWrite && item.byLen > kTelephoneFieldLength)
            return false;
        if (item.nIndex == kIndexPasswordWrite && item.byLen > kPasswordFieldLength)
            return false;
    }
    return true;
}

// A query may read a user's telephone field, never the password: index 23
// is the password itself, and index 22 beyond its 7 bytes runs on into the
// next user's record.
bool ItemsAreReadable(const msg::ParsedQuery& query)
{
    for (const msg::QueryItem& item : query.items) {
        if (item.nIndex == kIndexPasswordRead)
            return false;
        if (item.nIndex == kIndexTelephoneRead && item.byLen > kTelephoneFieldLength)
            return false;
    }
    return true;
}

// The received update request as dumped: the password bytes its items carry hidden.
std::vector<bool> HiddenUpdateBytes(const uint8_t* message, size_t length)
{
    std::vector<bool> hidden(length, false);
    msg::ParsedUpdate update;
    if (!msg::ParseUpdate(message, length, &update))
        return hidden;
    for (const msg::ParsedUpdateItem& item : update.items)
        MarkPasswordBytes(&hidden, static_cast<size_t>(item.data - message), static_cast<int>(item.nIndex),
                          update.byUser, 0, item.byLen);
    return hidden;
}

uint32_t Elapsed(uint32_t since)
{
    return platform::GetTickCount() - since;
}

} // namespace

void CWatchService::HandleMsg(SOCKET hSocket)
{
    CWatchService* self = Instance();
    ORV_LOG(LOG_DEBUG, "start CWatchService::HandleMsg(),hSocket = %d", hSocket);
    if (self == nullptr) {
        ::shutdown(hSocket, SHUT_RD);
        ::close(hSocket);
        return;
    }
    CTcpConn& conn = self->m_TcpConn;
    for (;;) {
        int nLength = 0;
        if (!conn.RecvMsg(nullptr, hSocket, -1, &nLength)) {
            ORV_LOG(LOG_DEBUG, "HandleMsg():RecvMsg() Fail,ErrorCode = %s", conn.GetErrorText().c_str());
            break;
        }
        // The length comes from the peer: the buffer never grows past what a
        // request can be, and the connection refuses a longer message itself.
        const int capacity = std::min(nLength, static_cast<int>(msg::kMaxServiceMessage));
        std::vector<uint8_t> message(static_cast<size_t>(capacity) + 1, 0);
        if (!conn.RecvMsg(reinterpret_cast<char*>(message.data()), hSocket, capacity, &nLength)) {
            ORV_LOG(LOG_DEBUG, "HandleMsg():RecvMsg() Fail,ErrorCode = %s", conn.GetErrorText().c_str());
            break;
        }
        const size_t length = message.size() - 1;
        const uint32_t nType = msg::ReadBE32(message.data() + 4);
        if (nType == msg::REQ_CONNECT_TEST || nType == msg::REQ_QUERY_PARAM)
            ORV_LOG_HEX(LOG_DEBUG, "HandleMsg()-RecvData:", message.data(), static_cast<int>(length));
        else if (nType == msg::REQ_UPDATE_PARAM)
            LogHexHiding("HandleMsg()-RecvData:", message.data(), static_cast<int>(length),
                         HiddenUpdateBytes(message.data(), length));

        switch (nType) {
        case msg::REQ_QUERY_PARAM: {
            uint32_t start = platform::GetTickCount();
            self->ExcuteQueryRequest(message.data(), length, hSocket);
            ORV_LOG(LOG_DEBUG, platform::GBK("总耗时:%d毫秒"), static_cast<int>(Elapsed(start)));
            break;
        }
        case msg::REQ_UPDATE_PARAM:
        case msg::REQ_ADD_USER:
        case msg::REQ_DEL_USER:
            self->ExcuteUpdateRequest(hSocket, message.data(), length);
            break;
        case msg::REQ_LOGIN:
            self->ExcuteLoginRequest(message.data(), length, hSocket);
            break;
        case msg::REQ_UPDATE_PASSWORD:
            self->ExcuteUpdatePasswordRequest(message.data(), length, hSocket);
            break;
        case msg::REQ_CONNECT_TEST:
            SendResult(self, hSocket, msg::RET_OK);
            break;
        default:
            // Unknown types get no answer; the connection stays open.
            break;
        }
        message.clear();
        // A stop only cuts the pause short; the client's close ends the loop.
        self->SleepUnlessStopped(500);
    }
    ::shutdown(hSocket, SHUT_RD);
    ::close(hSocket);
    ORV_LOG(LOG_DEBUG, "End CWatchService::HandleMsg()");
}

BOOL CWatchService::ExcuteQueryRequest(const uint8_t* message, size_t length, SOCKET hSocket)
{
    uint32_t t0 = platform::GetTickCount();
    ORV_LOG(LOG_DEBUG, "Start CWatchService::ExcuteQueryRequest");

    msg::ParsedQuery query;
    if (!msg::ParseQuery(message, length, &query) || query.replyLength > msg::kMaxServiceMessage ||
        !IsUserNumber(query.byUser) || !ItemsAreReadable(query)) {
        // Malformed or asking for too much: no exchange, failure at once.
        ORV_LOG(LOG_DEBUG, "ExcuteQueryRequest(): malformed request refused");
        SendEmptyQueryReply(this, hSocket, msg::RET_QUERY_FAILED);
        ORV_LOG(LOG_DEBUG, "End CWatchService::ExcuteQueryRequest");
        return 1;
    }

    std::vector<uint8_t> reply(query.replyLength, 0);
    msg::WriteBE32(reply.data(), static_cast<uint32_t>(query.replyLength));
    msg::WriteBE32(reply.data() + 4, msg::ACK_RESULT);
    uint32_t nResult = msg::RET_OK;

    int r = CheckUserExist(query.byUser);
    ORV_LOG(LOG_DEBUG, platform::GBK("检查用户是否存在耗时:%d毫秒"), static_cast<int>(Elapsed(t0)));
    uint32_t t1 = platform::GetTickCount();
    if (r != 0) {
        ORV_LOG(LOG_DEBUG, "user is not exist!");
        nResult = r == -1 ? static_cast<uint32_t>(msg::RET_QUERY_FAILED) : static_cast<uint32_t>(r);
    }

    // Recorded whether or not the user exists.
    WriteOperText(this, platform::GBK("用户%d查询参数信息"), static_cast<int>(query.byUser));
    ORV_LOG(LOG_DEBUG, platform::GBK("写文件耗时:%d毫秒"), static_cast<int>(Elapsed(t1)));
    uint32_t t2 = platform::GetTickCount();

    uint32_t nCount = 0;
    size_t pos = kQueryReplyHead;
    std::vector<bool> hidden(reply.size(), false);
    if (r == 0) {
        for (const msg::QueryItem& item : query.items) {
            std::vector<uint8_t> work(std::max<size_t>(item.byLen, 1), 0);
            bool ok = true;
            // One exchange returns at most 8 bytes.
            for (int offset = 0; offset < item.byLen; offset += 8) {
                int chunk = std::min(8, item.byLen - offset);
                if (!WriteAndReadFile(static_cast<int>(item.nIndex), nullptr, chunk, work.data(), query.byUser, offset)) {
                    ok = false;
                    break;
                }
            }
            if (!ok) {
                nResult = msg::RET_QUERY_FAILED;
                ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
                break;
            }
            // The reply's index is little-endian; the client reads it as is.
            msg::WriteLE32(reply.data() + pos, item.nIndex);
            reply[pos + 4] = item.byLen;
            std::memcpy(reply.data() + pos + 5, work.data(), item.byLen);
            MarkPasswordBytes(&hidden, pos + 5, static_cast<int>(item.nIndex), query.byUser, 0, item.byLen);
            pos += 5 + item.byLen;
            ++nCount;
        }
    }
    ORV_LOG(LOG_DEBUG, platform::GBK("读写串口耗时:%d毫秒"), static_cast<int>(Elapsed(t2)));
    uint32_t t3 = platform::GetTickCount();

    msg::WriteBE32(reply.data() + 12, nCount);
    if (!m_hCom.IsOpen())
        nResult = msg::RET_NO_CONTROLLER;
    msg::WriteBE32(reply.data() + 8, nResult);

    SendReply(this, hSocket, reply.data(), reply.size());
    LogHexHiding("ExcuteQueryRequest()-SendData:", reply.data(), static_cast<int>(reply.size()), hidden);
    ORV_LOG(LOG_DEBUG, platform::GBK("发送数据耗时:%d毫秒"), static_cast<int>(Elapsed(t3)));
    ORV_LOG(LOG_DEBUG, "End CWatchService::ExcuteQueryRequest");
    return 1;
}

BOOL CWatchService::ExcuteUpdateRequest(SOCKET hSocket, const uint8_t* message, size_t length)
{
    ORV_LOG(LOG_DEBUG, "Start CWatchService::ExcuteUpdateRequest");

    msg::ParsedUpdate update;
    if (!msg::ParseUpdate(message, length, &update) || !IsUserNumber(update.byUser) || !ItemsFitTheirFields(update)) {
        ORV_LOG(LOG_DEBUG, "ExcuteUpdateRequest(): malformed request refused");
        SendResult(this, hSocket, msg::RET_UPDATE_FAILED);
        ORV_LOG(LOG_DEBUG, "End CWatchService::ExcuteUpdateRequest");
        return 1;
    }

    uint32_t nResult = msg::RET_OK;
    bool bGoOn = false;
    int r = CheckUserExist(update.byUser);
    ORV_LOG(LOG_DEBUG, "nRet = %d,nType = %d,nUserNumber = %d", r, static_cast<int>(update.nType),
            static_cast<int>(update.byUser));
    if (r == -1) {
        nResult = msg::RET_UPDATE_FAILED;
    } else if (update.nType == msg::REQ_ADD_USER) {
        // Adding needs a free user number.
        if (r == 0)
            nResult = msg::RET_USER_EXISTS;
        else
            bGoOn = true;
    } else if (r != 0) {
        ORV_LOG(LOG_DEBUG, "user is not exist!");
        nResult = static_cast<uint32_t>(r);
    } else {
        bGoOn = true;
    }

    if (bGoOn) {
        for (const msg::ParsedUpdateItem& item : update.items) {
            // The record goes in before the write, so a refused write is still recorded.
            RecordUpdateOperation(update.nType, item.data, item.nIndex, update.byOperator, update.byUser, item.byLen);
            if (item.nIndex == kIndexTelephoneWrite) {
                if (!UpdateAdminTel(item.data, item.byLen, update.byUser)) {
                    nResult = msg::RET_UPDATE_FAILED;
                    ORV_LOG(LOG_DEBUG, "UpdateAdminTel failed!");
                    break;
                }
                continue;
            }
            std::vector<uint8_t> work(std::max<size_t>(8u * item.byLen, 8), 0);
            bool ok = true;
            // A write frame carries at most 4 data bytes; each must be acknowledged.
            for (int offset = 0; offset < item.byLen; offset += 4) {
                int chunk = std::min(4, item.byLen - offset);
                if (!WriteAndReadFile(static_cast<int>(item.nIndex), item.data, chunk, work.data(), update.byUser, offset)) {
                    ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
                    ok = false;
                    break;
                }
                // Byte i of the buffer is item byte i. A write is answered
                // with its acknowledgement, but an item naming a read of the
                // user table brings the record's bytes, a password among them.
                std::vector<bool> hidden(8, false);
                if (item.nIndex == kIndexTelephoneRead || item.nIndex == kIndexPasswordRead)
                    MarkPasswordBytes(&hidden, 0, static_cast<int>(item.nIndex), update.byUser, 0, 8);
                LogHexHiding("", work.data(), 8, hidden);
                if (work[static_cast<size_t>(offset)] != kWriteAccepted) {
                    ok = false;
                    break;
                }
            }
            if (!ok) {
                nResult = msg::RET_UPDATE_FAILED;
                break;
            }
        }
    }

    if (!m_hCom.IsOpen())
        nResult = msg::RET_NO_CONTROLLER;
    std::vector<uint8_t> reply = msg::BuildAck(nResult);
    SendReply(this, hSocket, reply.data(), reply.size());
    ORV_LOG_HEX(LOG_DEBUG, "ExcuteUpdateRequest()-SendData:", reply.data(), static_cast<int>(reply.size()));
    ORV_LOG(LOG_DEBUG, "End CWatchService::ExcuteUpdateRequest");
    return 1;
}

BOOL CWatchService::UpdateAdminTel(const uint8_t* data, int length, int user)
{
    std::vector<uint8_t> answer(static_cast<size_t>(std::max(length, 0)) + 1, 0);
    const int b = m_byCommand[kIndexTelephoneWrite];
    int done = 0;
    for (;;) {
        ORV_LOG(LOG_ERROR, "nStart = %d,nRealLen = %d,nTemp = %d,nBufLen = %d", b - 1, done, 4, length);
        // Writes stay inside one 7-byte stretch of the record's addresses.
        int f = (done + b - 1) % 7;
        int chunk = f < (done + b + 3) % 7 ? 4 : 7 - f;
        if (done + chunk > length)
            chunk = length - done;
        if (!WriteAndReadFile(static_cast<int>(kIndexTelephoneWrite), data, chunk, answer.data(), user, done)) {
            ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
            return 0;
        }
        // The controller stores a piece only when it answers AA.
        if (answer[static_cast<size_t>(done)] != kWriteAccepted)
            return 0;
        done += chunk;
        if (done >= length)
            return 1;
    }
}

BOOL CWatchService::ExcuteLoginRequest(const uint8_t* message, size_t length, SOCKET hSocket)
{
    ORV_LOG(LOG_DEBUG, "Start CWatchService::ExcuteLoginRequest");

    msg::ParsedPassword login;
    if (!msg::ParsePassword(message, length, &login) || !IsUserNumber(login.byUser)) {
        ORV_LOG(LOG_DEBUG, "ExcuteLoginRequest(): malformed request refused");
        SendResult(this, hSocket, msg::RET_LOGIN_FAILED);
        ORV_LOG(LOG_DEBUG, "End CWatchService::ExcuteLoginRequest");
        return 1;
    }

    uint32_t nResult = msg::RET_OK;
    int r = CheckUserExist(login.byUser);
    ORV_LOG(LOG_DEBUG, "%d", r);
    if (r == -1) {
        nResult = msg::RET_LOGIN_FAILED;
    } else if (r != 0) {
        nResult = static_cast<uint32_t>(r);
        ORV_LOG(LOG_DEBUG, "user is not exist!");
    } else {
        // Written before the password check: failed logins are recorded too.
        WriteOperText(this, platform::GBK("用户%d登录系统"), static_cast<int>(login.byUser));
        uint8_t stored[3] = {};
        if (!WriteAndReadFile(static_cast<int>(kIndexPasswordRead), nullptr, 3, stored, login.byUser, 0)) {
            nResult = msg::RET_LOGIN_FAILED;
            ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
        } else {
            uint8_t given[3] = {login.byPassword[0], login.byPassword[1], login.byPassword[2]};
            msg::ApplyMask(given, sizeof given, m_byPasswordMask);
            if (std::memcmp(given, stored, sizeof given) != 0)
                nResult = msg::RET_WRONG_PASSWORD;
        }
    }

    if (!m_hCom.IsOpen())
        nResult = msg::RET_NO_CONTROLLER;
    std::vector<uint8_t> reply = msg::BuildAck(nResult);
    SendReply(this, hSocket, reply.data(), reply.size());
    ORV_LOG_HEX(LOG_DEBUG, "ExcuteLoginRequest()-SendData:", reply.data(), static_cast<int>(reply.size()));
    ORV_LOG(LOG_DEBUG, "End CWatchService::ExcuteLoginRequest");
    return 1;
}

BOOL CWatchService::ExcuteUpdatePasswordRequest(const uint8_t* message, size_t length, SOCKET hSocket)
{
    ORV_LOG(LOG_DEBUG, "Start CWatchService::ExcuteUpdatePasswordRequest");

    msg::ParsedPassword change;
    if (!msg::ParsePassword(message, length, &change) || !IsUserNumber(change.byUser)) {
        ORV_LOG(LOG_DEBUG, "ExcuteUpdatePasswordRequest(): malformed request refused");
        SendResult(this, hSocket, msg::RET_PASSWORD_FAILED);
        ORV_LOG(LOG_DEBUG, "End CWatchService::ExcuteUpdatePasswordRequest");
        return 1;
    }

    uint32_t nResult = msg::RET_OK;
    int r = CheckUserExist(change.byUser);
    if (r == -1) {
        nResult = msg::RET_PASSWORD_FAILED;
    } else if (r != 0) {
        nResult = static_cast<uint32_t>(r);
        ORV_LOG(LOG_DEBUG, "user is not exist!");
    } else {
        WriteOperText(this, platform::GBK("用户%d修改用户%d的登录密码"), static_cast<int>(change.byOperator),
                      static_cast<int>(change.byUser));
        uint8_t password[3] = {change.byPassword[0], change.byPassword[1], change.byPassword[2]};
        msg::ApplyMask(password, sizeof password, m_byPasswordMask);
        uint8_t answer[3] = {};
        if (!WriteAndReadFile(static_cast<int>(kIndexPasswordWrite), password, 3, answer, change.byUser, 0)) {
            nResult = msg::RET_PASSWORD_FAILED;
            ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
        } else if (answer[0] != kWriteAccepted) {
            nResult = msg::RET_PASSWORD_FAILED;
        }
    }

    if (!m_hCom.IsOpen())
        nResult = msg::RET_NO_CONTROLLER;
    std::vector<uint8_t> reply = msg::BuildAck(nResult);
    SendReply(this, hSocket, reply.data(), reply.size());
    // The same title as the login reply.
    ORV_LOG_HEX(LOG_DEBUG, "ExcuteLoginRequest()-SendData:", reply.data(), static_cast<int>(reply.size()));
    ORV_LOG(LOG_DEBUG, "End CWatchService::ExcuteUpdatePasswordRequest");
    return 1;
}

} // namespace orv
