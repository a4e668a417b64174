// Operator requests: one thread per connection reads messages and hands each
// to the handler of its type (CRequestHandler).
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"
#include "common/msg/Messages.h"
#include "platform/CodePage.h"
#include "platform/Tick.h"
#include "service/OperRecord.h"
#include "service/PasswordDump.h"
#include "service/RequestHandler.h"
#include "service/WatchService.h"

namespace orv {

namespace {

constexpr size_t kQueryReplyHead = 16;
// A request's head must come within 2 s of waiting for it, the whole request
// within 5 s: a peer that sends nothing, or a byte at a time, lets go of its
// connection thread soon.
constexpr int kRequestHeadMs = 2000;
constexpr int kRequestMs = 5000;

// Milliseconds left of a request's whole deadline, at least 1.
int RequestTimeLeft(std::chrono::steady_clock::time_point start)
{
    const auto used =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    return used >= kRequestMs ? 1 : static_cast<int>(kRequestMs - used);
}

void SendReply(CTcpConn& conn, SOCKET hSocket, const std::vector<uint8_t>& reply)
{
    // A failed send is not looked at: the client notices its own time-out.
    conn.SendMsg(reinterpret_cast<const char*>(reply.data()), hSocket, static_cast<int>(reply.size()));
}

// A request that cannot be carried out as sent: no exchange, no record, the
// type's failure code at once (a query still gets a query reply, without items).
void RefuseMalformed(CTcpConn& conn, SOCKET hSocket, const char* handler, const std::vector<uint8_t>& reply)
{
    ORV_LOG(LOG_DEBUG, "%s(): malformed request refused", handler);
    SendReply(conn, hSocket, reply);
    ORV_LOG(LOG_DEBUG, "End CWatchService::%s", handler);
}

// The short reply that ends the update, login and password handlers: a lost
// controller overrides every result, then the reply is sent and dumped.
void FinishWithAck(CTcpConn& conn, bool controllerPortOpen, SOCKET hSocket, uint32_t nResult, const char* sendTitle,
                   const char* handler)
{
    if (!controllerPortOpen)
        nResult = msg::RET_NO_CONTROLLER;
    const std::vector<uint8_t> reply = msg::BuildAck(nResult);
    SendReply(conn, hSocket, reply);
    ORV_LOG_HEX(LOG_DEBUG, sendTitle, reply.data(), static_cast<int>(reply.size()));
    ORV_LOG(LOG_DEBUG, "End CWatchService::%s", handler);
}

// The reply code of a user check for a request that needs the user:
// RET_OK when the user exists.
uint32_t UserCheckResult(int userCheck, uint32_t failureCode)
{
    if (userCheck == IControllerAccess::USER_CHECK_FAILED)
        return failureCode;
    if (userCheck == IControllerAccess::USER_NOT_FOUND) {
        ORV_LOG(LOG_DEBUG, "user is not exist!");
        return msg::RET_NO_USER;
    }
    return msg::RET_OK;
}

// A user record holds the telephone number in 7 bytes and the password in 3;
// a longer item would run on into the next field or the next user's record.
bool ItemsFitTheirFields(const msg::ParsedUpdate& update)
{
    for (const msg::ParsedUpdateItem& item : update.items) {
        if (item.nIndex == ctl::OP_WRITE_TELEPHONE && item.byLen > ctl::kTelephoneFieldLength)
            return false;
        if (item.nIndex == ctl::OP_WRITE_PASSWORD && item.byLen > ctl::kPasswordFieldLength)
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
        if (item.nIndex == ctl::OP_READ_PASSWORD)
            return false;
        if (item.nIndex == ctl::OP_READ_TELEPHONE && item.byLen > ctl::kTelephoneFieldLength)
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
    self->m_requests.Serve(hSocket);
}

void CRequestHandler::Serve(SOCKET hSocket)
{
    CTcpConn& conn = m_conn;
    for (;;) {
        int nLength = 0;
        const auto waitStart = std::chrono::steady_clock::now();
        if (!conn.RecvMsgWithin(nullptr, hSocket, -1, &nLength, kRequestHeadMs)) {
            ORV_LOG(LOG_DEBUG, "HandleMsg():RecvMsg() Fail,ErrorCode = %s", conn.GetErrorText().c_str());
            break;
        }
        // The length comes from the peer: the buffer never grows past what a
        // request can be, and the connection refuses a longer message itself.
        const int capacity = std::min(nLength, static_cast<int>(msg::kMaxServiceMessage));
        std::vector<uint8_t> message(static_cast<size_t>(capacity) + 1, 0);
        if (!conn.RecvMsgWithin(reinterpret_cast<char*>(message.data()), hSocket, capacity, &nLength,
                                RequestTimeLeft(waitStart))) {
            ORV_LOG(LOG_DEBUG, "HandleMsg():RecvMsg() Fail,ErrorCode = %s", conn.GetErrorText().c_str());
            break;
        }
        const size_t length = message.size() - 1;
        const uint32_t nType = msg::GetBe32(message.data() + 4);
        if (nType == msg::REQ_CONNECT_TEST || nType == msg::REQ_QUERY_PARAM)
            ORV_LOG_HEX(LOG_DEBUG, "HandleMsg()-RecvData:", message.data(), static_cast<int>(length));
        else if (nType == msg::REQ_UPDATE_PARAM)
            LogHexHiding("HandleMsg()-RecvData:", message.data(), static_cast<int>(length),
                         HiddenUpdateBytes(message.data(), length));

        switch (nType) {
        case msg::REQ_QUERY_PARAM: {
            uint32_t start = platform::GetTickCount();
            ExcuteQueryRequest(message.data(), length, hSocket);
            ORV_LOG(LOG_DEBUG, platform::GBK("总耗时:%d毫秒"), static_cast<int>(Elapsed(start)));
            break;
        }
        case msg::REQ_UPDATE_PARAM:
        case msg::REQ_ADD_USER:
        case msg::REQ_DEL_USER:
            ExcuteUpdateRequest(hSocket, message.data(), length);
            break;
        case msg::REQ_LOGIN:
            ExcuteLoginRequest(message.data(), length, hSocket);
            break;
        case msg::REQ_UPDATE_PASSWORD:
            ExcuteUpdatePasswordRequest(message.data(), length, hSocket);
            break;
        case msg::REQ_CONNECT_TEST:
            SendReply(m_conn, hSocket, msg::BuildAck(msg::RET_OK));
            break;
        default:
            // Unknown types get no answer; the connection stays open.
            break;
        }
        message.clear();
        // A stop only cuts the pause short; the client's close ends the loop.
        m_stop.SleepFor(500);
    }
    ::shutdown(hSocket, SHUT_RD);
    ::close(hSocket);
    ORV_LOG(LOG_DEBUG, "End CWatchService::HandleMsg()");
}

BOOL CRequestHandler::ExcuteQueryRequest(const uint8_t* message, size_t length, SOCKET hSocket)
{
    const uint32_t t0 = platform::GetTickCount();
    ORV_LOG(LOG_DEBUG, "Start CWatchService::ExcuteQueryRequest");

    msg::ParsedQuery query;
    if (!msg::ParseQuery(message, length, &query) || query.replyLength > msg::kMaxServiceMessage ||
        !ctl::IsUserNumber(query.byUser) || !ItemsAreReadable(query)) {
        RefuseMalformed(m_conn, hSocket, "ExcuteQueryRequest",
                        msg::BuildQueryReply(msg::RET_QUERY_FAILED, kQueryReplyHead, {}));
        return TRUE;
    }

    const int userCheck = m_controller.CheckUserExist(query.byUser);
    ORV_LOG(LOG_DEBUG, platform::GBK("检查用户是否存在耗时:%d毫秒"), static_cast<int>(Elapsed(t0)));
    const uint32_t t1 = platform::GetTickCount();
    // The query records a failed check as a missing user too.
    if (userCheck == IControllerAccess::USER_CHECK_FAILED)
        ORV_LOG(LOG_DEBUG, "user is not exist!");
    uint32_t nResult = UserCheckResult(userCheck, msg::RET_QUERY_FAILED);

    // Recorded whether or not the user exists.
    OperRecord record = MakeOperRecord(platform::GBK("用户%d查询参数信息"), static_cast<int>(query.byUser));
    m_record.WriteOperatorLog(record.data());
    ORV_LOG(LOG_DEBUG, platform::GBK("写文件耗时:%d毫秒"), static_cast<int>(Elapsed(t1)));
    const uint32_t t2 = platform::GetTickCount();

    std::vector<msg::ReplyItem> items;
    std::vector<bool> hidden(query.replyLength, false);
    size_t itemAt = kQueryReplyHead;
    if (userCheck == IControllerAccess::USER_EXISTS) {
        for (const msg::QueryItem& item : query.items) {
            std::vector<uint8_t> data(std::max<size_t>(item.byLen, 1), 0);
            bool ok = true;
            for (int offset = 0; ok && offset < item.byLen; offset += ctl::kMaxReadBytes) {
                const int chunk = std::min(ctl::kMaxReadBytes, item.byLen - offset);
                ok = m_controller.WriteAndReadFile(static_cast<int>(item.nIndex), nullptr, chunk, data.data(),
                                                   query.byUser, offset) != 0;
            }
            if (!ok) {
                // The failed item and those after it stay out of the reply.
                nResult = msg::RET_QUERY_FAILED;
                ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
                break;
            }
            data.resize(item.byLen);
            MarkPasswordBytes(&hidden, itemAt + 5, static_cast<int>(item.nIndex), query.byUser, 0, item.byLen);
            itemAt += 5 + item.byLen;
            items.push_back({item.nIndex, std::move(data)});
        }
    }
    ORV_LOG(LOG_DEBUG, platform::GBK("读写串口耗时:%d毫秒"), static_cast<int>(Elapsed(t2)));
    const uint32_t t3 = platform::GetTickCount();

    if (!m_controller.ControllerPortOpen())
        nResult = msg::RET_NO_CONTROLLER;
    const std::vector<uint8_t> reply = msg::BuildQueryReply(nResult, query.replyLength, items);
    SendReply(m_conn, hSocket, reply);
    LogHexHiding("ExcuteQueryRequest()-SendData:", reply.data(), static_cast<int>(reply.size()), hidden);
    ORV_LOG(LOG_DEBUG, platform::GBK("发送数据耗时:%d毫秒"), static_cast<int>(Elapsed(t3)));
    ORV_LOG(LOG_DEBUG, "End CWatchService::ExcuteQueryRequest");
    return TRUE;
}

// One item of an update request other than the telephone number, in frames
// of at most 4 data bytes, each of which the controller must acknowledge.
bool CRequestHandler::WriteUpdateItem(const msg::ParsedUpdateItem& item, int user)
{
    std::vector<uint8_t> work(std::max<size_t>(8u * item.byLen, 8), 0);
    for (int offset = 0; offset < item.byLen; offset += ctl::kMaxWriteBytes) {
        const int chunk = std::min(ctl::kMaxWriteBytes, item.byLen - offset);
        if (!m_controller.WriteAndReadFile(static_cast<int>(item.nIndex), item.data, chunk, work.data(), user,
                                           offset)) {
            ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
            return false;
        }
        // Byte i of the buffer is item byte i. A write is answered with its
        // acknowledgement, but an item naming a read of the user table
        // brings the record's bytes, a password among them.
        std::vector<bool> hidden(8, false);
        if (item.nIndex == ctl::OP_READ_TELEPHONE || item.nIndex == ctl::OP_READ_PASSWORD)
            MarkPasswordBytes(&hidden, 0, static_cast<int>(item.nIndex), user, 0, 8);
        LogHexHiding("", work.data(), 8, hidden);
        if (work[static_cast<size_t>(offset)] != ctl::kWriteAccepted)
            return false;
    }
    return true;
}

// The items in order; the first that fails ends the request. Each item's
// record goes in before it is written, so a refused write is recorded too.
uint32_t CRequestHandler::WriteUpdateItems(const msg::ParsedUpdate& update)
{
    for (const msg::ParsedUpdateItem& item : update.items) {
        m_record.RecordUpdateOperation(update.nType, item.data, item.nIndex, update.byOperator, update.byUser,
                                       item.byLen);
        if (item.nIndex == ctl::OP_WRITE_TELEPHONE) {
            if (!UpdateAdminTel(item.data, item.byLen, update.byUser)) {
                ORV_LOG(LOG_DEBUG, "UpdateAdminTel failed!");
                return msg::RET_UPDATE_FAILED;
            }
        } else if (!WriteUpdateItem(item, update.byUser)) {
            return msg::RET_UPDATE_FAILED;
        }
    }
    return msg::RET_OK;
}

BOOL CRequestHandler::ExcuteUpdateRequest(SOCKET hSocket, const uint8_t* message, size_t length)
{
    ORV_LOG(LOG_DEBUG, "Start CWatchService::ExcuteUpdateRequest");

    msg::ParsedUpdate update;
    if (!msg::ParseUpdate(message, length, &update) || !ctl::IsUserNumber(update.byUser) ||
        !ItemsFitTheirFields(update)) {
        RefuseMalformed(m_conn, hSocket, "ExcuteUpdateRequest", msg::BuildAck(msg::RET_UPDATE_FAILED));
        return TRUE;
    }

    const int userCheck = m_controller.CheckUserExist(update.byUser);
    ORV_LOG(LOG_DEBUG, "nRet = %d,nType = %d,nUserNumber = %d", userCheck, static_cast<int>(update.nType),
            static_cast<int>(update.byUser));
    uint32_t nResult;
    bool bGoOn;
    if (update.nType == msg::REQ_ADD_USER) {
        // Adding needs a free user number.
        nResult = userCheck == IControllerAccess::USER_CHECK_FAILED ? msg::RET_UPDATE_FAILED
                  : userCheck == IControllerAccess::USER_EXISTS     ? msg::RET_USER_EXISTS
                                                 : msg::RET_OK;
        bGoOn = userCheck == IControllerAccess::USER_NOT_FOUND;
    } else {
        nResult = UserCheckResult(userCheck, msg::RET_UPDATE_FAILED);
        bGoOn = userCheck == IControllerAccess::USER_EXISTS;
    }
    if (bGoOn)
        nResult = WriteUpdateItems(update);

    FinishWithAck(m_conn, m_controller.ControllerPortOpen(), hSocket, nResult, "ExcuteUpdateRequest()-SendData:",
                  "ExcuteUpdateRequest");
    return TRUE;
}

BOOL CRequestHandler::UpdateAdminTel(const uint8_t* data, int length, int user)
{
    std::vector<uint8_t> answer(static_cast<size_t>(std::max(length, 0)) + 1, 0);
    const int b = CWatchService::CommandTable()[ctl::OP_WRITE_TELEPHONE];
    constexpr int kStretch = static_cast<int>(ctl::kTelephoneFieldLength);
    int done = 0;
    for (;;) {
        ORV_LOG(LOG_ERROR, "nStart = %d,nRealLen = %d,nTemp = %d,nBufLen = %d", b - 1, done, ctl::kMaxWriteBytes,
                length);
        // Writes stay inside one 7-byte stretch of the record's addresses.
        const int f = (done + b - 1) % kStretch;
        int chunk = f < (done + b + 3) % kStretch ? ctl::kMaxWriteBytes : kStretch - f;
        if (done + chunk > length)
            chunk = length - done;
        if (!m_controller.WriteAndReadFile(ctl::OP_WRITE_TELEPHONE, data, chunk, answer.data(), user, done)) {
            ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
            return FALSE;
        }
        // The controller stores a piece only when it answers AA.
        if (answer[static_cast<size_t>(done)] != ctl::kWriteAccepted)
            return FALSE;
        done += chunk;
        if (done >= length)
            return TRUE;
    }
}

BOOL CRequestHandler::ExcuteLoginRequest(const uint8_t* message, size_t length, SOCKET hSocket)
{
    ORV_LOG(LOG_DEBUG, "Start CWatchService::ExcuteLoginRequest");

    msg::ParsedPassword login;
    if (!msg::ParsePassword(message, length, &login) || !ctl::IsUserNumber(login.byUser)) {
        RefuseMalformed(m_conn, hSocket, "ExcuteLoginRequest", msg::BuildAck(msg::RET_LOGIN_FAILED));
        return TRUE;
    }

    const int userCheck = m_controller.CheckUserExist(login.byUser);
    ORV_LOG(LOG_DEBUG, "%d", userCheck);
    uint32_t nResult = UserCheckResult(userCheck, msg::RET_LOGIN_FAILED);
    if (userCheck == IControllerAccess::USER_EXISTS) {
        // Written before the password check: failed logins are recorded too.
        OperRecord record = MakeOperRecord(platform::GBK("用户%d登录系统"), static_cast<int>(login.byUser));
        m_record.WriteOperatorLog(record.data());
        uint8_t stored[ctl::kPasswordFieldLength] = {};
        if (!m_controller.WriteAndReadFile(ctl::OP_READ_PASSWORD, nullptr, ctl::kPasswordFieldLength, stored,
                                           login.byUser, 0)) {
            nResult = msg::RET_LOGIN_FAILED;
            ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
        } else {
            std::array<uint8_t, ctl::kPasswordFieldLength> given = login.byPassword;
            msg::ApplyMask(given.data(), given.size(), m_server.byPasswordMask);
            if (std::memcmp(given.data(), stored, given.size()) != 0)
                nResult = msg::RET_WRONG_PASSWORD;
        }
    }

    FinishWithAck(m_conn, m_controller.ControllerPortOpen(), hSocket, nResult, "ExcuteLoginRequest()-SendData:",
                  "ExcuteLoginRequest");
    return TRUE;
}

BOOL CRequestHandler::ExcuteUpdatePasswordRequest(const uint8_t* message, size_t length, SOCKET hSocket)
{
    ORV_LOG(LOG_DEBUG, "Start CWatchService::ExcuteUpdatePasswordRequest");

    msg::ParsedPassword change;
    if (!msg::ParsePassword(message, length, &change) || !ctl::IsUserNumber(change.byUser)) {
        RefuseMalformed(m_conn, hSocket, "ExcuteUpdatePasswordRequest", msg::BuildAck(msg::RET_PASSWORD_FAILED));
        return TRUE;
    }

    const int userCheck = m_controller.CheckUserExist(change.byUser);
    uint32_t nResult = UserCheckResult(userCheck, msg::RET_PASSWORD_FAILED);
    if (userCheck == IControllerAccess::USER_EXISTS) {
        OperRecord record = MakeOperRecord(platform::GBK("用户%d修改用户%d的登录密码"),
                                           static_cast<int>(change.byOperator), static_cast<int>(change.byUser));
        m_record.WriteOperatorLog(record.data());
        std::array<uint8_t, ctl::kPasswordFieldLength> password = change.byPassword;
        msg::ApplyMask(password.data(), password.size(), m_server.byPasswordMask);
        uint8_t answer[ctl::kPasswordFieldLength] = {};
        if (!m_controller.WriteAndReadFile(ctl::OP_WRITE_PASSWORD, password.data(), ctl::kPasswordFieldLength, answer,
                              change.byUser, 0)) {
            nResult = msg::RET_PASSWORD_FAILED;
            ORV_LOG(LOG_DEBUG, "WriteAndReadFile failed!");
        } else if (answer[0] != ctl::kWriteAccepted) {
            nResult = msg::RET_PASSWORD_FAILED;
        }
    }

    // The same title as the login reply.
    FinishWithAck(m_conn, m_controller.ControllerPortOpen(), hSocket, nResult, "ExcuteLoginRequest()-SendData:",
                  "ExcuteUpdatePasswordRequest");
    return TRUE;
}

} // namespace orv
