#include "client/core/OperatorClient.h"

#include <cstdlib>
#include <utility>

#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"
#include "common/net/TcpConn.h"
#include "platform/CodePage.h"

namespace orv::client {

// What differs between the requests: where their records come from, their
// time-out and texts (UTF-8 literals, converted to GBK where they are used).
struct COperatorClient::Spec {
    const char* module;          // source module named in the log records
    const char* prefix;          // log prefix
    int timeOut;                 // send/receive time-out, seconds
    const char* success;         // nullptr: none
    const char* failure;
    const char* sendFailure;
    const char* recvFailure;
    const char* connectFailure;
    uint32_t leadCode;           // a second result code with a lead-in (0: none)
    const char* leadText;
    bool dumpRequest;            // requests carrying a password are never dumped
    bool logResult;              // only the query, the login and the password change log the code
};

namespace {

constexpr const char* kInitFailure = "网络连接失败,请检查网络!";
constexpr const char* kServerConnectFailure = "与服务器连接失败!";
constexpr const char* kServiceConnectFailure = "与服务端连接失败!";
constexpr const char* kNoController = "与控制器连接失败";
constexpr const char* kNoUserLead = "用户不存在,";
constexpr const char* kBadUser = "用户号不合法!";

constexpr const char* kInvalidPassword = "输入的密码不合法,请重新输入6位长度合法密码!";
constexpr const char* kTel11 = "输入的电话号码只能为11位,请重新输入!";

const COperatorClient::Spec kQuerySpec = {
    "ClientDlg.cpp", "QueryParam()", 60, nullptr, "参数查询失败!", "参数查询失败!", "参数查询失败!",
    kServerConnectFailure, 0, nullptr, true, true};
const COperatorClient::Spec kUpdateSpec = {
    "ClientDlg.cpp", "UpdateParam()", 15, "参数设置成功!", "参数设置失败!", "参数设置失败!", "参数设置失败!",
    kServerConnectFailure, 0, nullptr, true, false};
const COperatorClient::Spec kAddUserSpec = {
    "DlgAddUser.cpp", "OnBnClickedOk()", 30, "添加用户成功!", "添加用户失败!", "添加用户失败!", "添加用户失败!",
    kServerConnectFailure, msg::RET_USER_EXISTS, "用户已经存在,", false, false};
const COperatorClient::Spec kDelUserSpec = {
    "DlgDelUser.cpp", "OnBnClickedOk()", 15, "删除用户成功!", "删除用户失败!", "删除用户失败!", "删除用户失败!",
    kServerConnectFailure, 0, nullptr, true, false};
const COperatorClient::Spec kModifyTelSpec = {
    "DlgModifyUserTel.cpp", "OnBnClickedOk()", 15, "修改电话号码成功!", "修改电话号码失败!", "修改电话号码失败!",
    "修改电话号码失败!", kServerConnectFailure, 0, nullptr, true, false};
const COperatorClient::Spec kPasswordSpec = {
    "DlgUpdateUserPassword.cpp", "OnBnClickedOk()", 15, nullptr, "密码修改失败!", "密码修改失败,请检查网络连接!",
    "密码修改失败!", kServiceConnectFailure, 0, nullptr, false, true};
const COperatorClient::Spec kLoginSpec = {
    "DlgUserLogin.cpp", "OnBnClickedOk()", 15, nullptr, "登录失败!", "登录失败,请检查网络连接!", "登录失败!",
    kServiceConnectFailure, msg::RET_WRONG_PASSWORD, "密码错误,", false, true};

bool AllDigits(const std::string& text, size_t from = 0)
{
    for (size_t i = from; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

RequestResult Refused(const char* utf8Text)
{
    RequestResult r;
    r.eStep = RequestStep::Validation;
    r.strText = platform::Utf8ToGbk(utf8Text);
    return r;
}

void LogText(const char* module, int line, const std::string& text)
{
    Log().WriteLogStr(text, LOG_DEBUG, module, line);
}

} // namespace

std::string RequestResult::TextUtf8() const
{
    return platform::GbkToUtf8(strText);
}

// ---- input checks (the dialogs' order and texts) ----

const char* CheckSetting(const std::string& temperature, const std::string& humidity,
                         const std::string& telephone, int* temperatureValue, int* humidityValue)
{
    // The edit boxes hold at most 3, 2 and 14 characters and the last two
    // take digits only; the checks cover what those controls would refuse.
    if (temperature.empty())
        return "输入的机房设定温度不能为空!";
    const size_t signLen = temperature[0] == '-' ? 1 : 0;
    if (temperature.size() > 3 || !AllDigits(temperature, signLen))
        return "输入的机房设定温度不合法!";
    const int t = std::atoi(temperature.c_str());
    if (t < ctl::kRoomTempMin || t > ctl::kRoomTempMax)
        return "输入的机房设定温度不合法!";

    if (humidity.empty())
        return "输入的机箱设定湿度不能为空!";
    const int h = std::atoi(humidity.c_str());
    if (humidity.size() > 2 || !AllDigits(humidity) || h < ctl::kHumidityLimitMin || h > ctl::kHumidityLimitMax)
        return "输入的机箱设定湿度不合法!";

    if (telephone.size() < 4 || telephone.size() > 13 || !AllDigits(telephone))
        return "输入的电话号码只能为4到13位,请重新输入!";

    if (temperatureValue)
        *temperatureValue = t;
    if (humidityValue)
        *humidityValue = h;
    return nullptr;
}

const char* CheckLoginPassword(const std::string& password)
{
    if (password.size() != 6 || !AllDigits(password))
        return kInvalidPassword;
    return nullptr;
}

const char* CheckAddUser(const std::string& password, const std::string& confirm, const std::string& telephone)
{
    if (password.empty())
        return "输入的新密码不能为空,请重新输入!";
    if (confirm.empty())
        return "输入的确认密码不能为空,请重新输入!";
    if (password != confirm)
        return "两次输入的新密码不一致,请重新输入!";
    if (const char* bad = CheckLoginPassword(password))
        return bad;
    return CheckUserTelephone(telephone);
}

const char* CheckNewPassword(const std::string& password, const std::string& confirm)
{
    if (password.empty())
        return "新密码不能为空!";
    if (confirm.empty())
        return "确认密码不能为空!";
    if (password != confirm)
        return "两次输入的新密码不一致,密码修改失败!";
    return CheckLoginPassword(password);
}

const char* CheckUserTelephone(const std::string& telephone)
{
    if (telephone.size() != 11 || !AllDigits(telephone))
        return kTel11;
    return nullptr;
}

// ---- the requests ----

COperatorClient::COperatorClient(std::string serverIp, int serverPort, uint8_t passwordMask)
    : m_strServerIp(std::move(serverIp)), m_nServerPort(serverPort), m_byPasswordMask(passwordMask)
{
}

COperatorClient::COperatorClient(const ClientConfig& config)
    : COperatorClient(config.strServerIp, config.nServerPort, config.byPasswordMask)
{
}

namespace {

// What a whole reply means: its result code, and the text for it.
void Conclude(const COperatorClient::Spec& spec, std::vector<uint8_t> reply, const std::string& connError,
              RequestResult* r)
{
    const std::string prefix = spec.prefix;
    r->reply = std::move(reply);
    r->nResult = msg::GetBe32(r->reply.data() + 8);
    if (r->nResult == msg::RET_OK) {
        r->bOk = true;
        r->eStep = RequestStep::Done;
        if (spec.success)
            r->strText = platform::Utf8ToGbk(spec.success);
        return;
    }

    r->eStep = RequestStep::Result;
    if (spec.logResult)
        LogText(spec.module, __LINE__,
                prefix + ",ErrorCode = " + std::to_string(r->nResult) + ", ERROR = " + connError);
    std::string text;
    if (r->nResult == msg::RET_NO_USER)
        text = kNoUserLead;
    else if (spec.leadCode != 0 && r->nResult == spec.leadCode)
        text = spec.leadText;
    text += spec.failure;
    if (r->nResult == msg::RET_NO_CONTROLLER)
        text = kNoController;
    r->strText = platform::Utf8ToGbk(text);
    LogText(spec.module, __LINE__, r->strText);
}


} // namespace

RequestResult COperatorClient::Run(const Spec& spec, const std::vector<uint8_t>& request) const
{
    RequestResult r;
    const std::string prefix = spec.prefix;
    const int timeOut = m_nTimeOutOverride > 0 ? m_nTimeOutOverride : spec.timeOut;

    // Ends the request with a transport failure: its record, then the text.
    auto fail = [&](RequestStep step, const char* call, const char* text, const std::string& detail) {
        LogText(spec.module, __LINE__, prefix + ":TcpConn." + call + "() Fail,ErrorCode = " + detail);
        r.eStep = step;
        r.strText = platform::Utf8ToGbk(text);
        LogText(spec.module, __LINE__, r.strText);
    };

    CTcpConn conn;
    if (!conn.Init()) {
        fail(RequestStep::Init, "Init", kInitFailure, conn.GetErrorText());
        return r;
    }
    if (!conn.ConnectToServer(m_strServerIp, m_nServerPort)) {
        fail(RequestStep::Connect, "ConnectToServer", spec.connectFailure, conn.GetErrorText());
        conn.Close();
        return r;
    }
    conn.SetTimeOut(timeOut, 0);

    if (spec.dumpRequest)
        Log().WriteLogHex(request.data(), static_cast<int>(request.size()), LOG_DEBUG, prefix + "-SendData:",
                          spec.module, __LINE__);
    if (!conn.SendMsg(reinterpret_cast<const char*>(request.data()), conn.ConnSocket(),
                      static_cast<int>(request.size()))) {
        fail(RequestStep::Send, "SendMsg", spec.sendFailure, conn.GetErrorText());
        conn.Close();
        return r;
    }

    char peek[msg::kHeadLength] = {};
    int length = 0;
    if (!conn.RecvMsg(peek, conn.ConnSocket(), -1, &length)) {
        fail(RequestStep::Receive, "RecvMsg", spec.recvFailure, conn.GetErrorText());
        conn.Close();
        return r;
    }
    // Every reply carries its result at offset 8; none is longer than the
    // service ever sends. Anything else is refused before allocating.
    if (length < static_cast<int>(msg::kAckLength) || length > static_cast<int>(msg::kMaxServiceMessage)) {
        fail(RequestStep::Receive, "RecvMsg", spec.recvFailure, "reply length " + std::to_string(length));
        conn.Close();
        return r;
    }
    std::vector<uint8_t> reply(static_cast<size_t>(length) + 1, 0);
    int got = 0;
    if (!conn.RecvMsg(reinterpret_cast<char*>(reply.data()), conn.ConnSocket(), length, &got)) {
        fail(RequestStep::Receive, "RecvMsg", spec.recvFailure, conn.GetErrorText());
        conn.Close();
        return r;
    }
    reply.resize(static_cast<size_t>(length));
    Log().WriteLogHex(reply.data(), length, LOG_DEBUG, prefix + "-RecvData:", spec.module, __LINE__);

    const std::string connError = conn.GetErrorText();
    conn.Close();
    Conclude(spec, std::move(reply), connError, &r);
    return r;
}

RequestResult COperatorClient::QueryParam(int user, bool periodic, CReadingBoard* board)
{
    if (!ctl::IsUserNumber(user))
        return Refused(kBadUser);
    const std::vector<msg::QueryItem> items = periodic ? msg::PeriodicQueryItems() : msg::FullQueryItems();
    RequestResult r = Run(kQuerySpec, msg::BuildQuery(static_cast<uint8_t>(user), items));
    if (!r.bOk)
        return r;

    uint32_t result = 0;
    std::vector<msg::ReplyItem> replyItems;
    if (!msg::ParseQueryReply(r.reply.data(), r.reply.size(), &result, &replyItems)) {
        // Items that run past the reply's end are not shown as readings.
        r.bOk = false;
        r.eStep = RequestStep::Receive;
        r.strText = platform::Utf8ToGbk(kQuerySpec.failure);
        LogText(kQuerySpec.module, __LINE__, "QueryParam():reply items out of bounds");
        LogText(kQuerySpec.module, __LINE__, r.strText);
        return r;
    }
    if (board)
        board->ApplyAll(replyItems);
    return r;
}

RequestResult COperatorClient::UpdateParam(int user, const std::string& temperature, const std::string& humidity,
                                           const std::string& telephone)
{
    if (!ctl::IsUserNumber(user))
        return Refused(kBadUser);
    int t = 0;
    int h = 0;
    if (const char* bad = CheckSetting(temperature, humidity, telephone, &t, &h))
        return Refused(bad);
    return Run(kUpdateSpec, msg::BuildSettingRequest(static_cast<uint8_t>(user), t, h, telephone));
}

RequestResult COperatorClient::Login(int user, const std::string& password)
{
    if (!ctl::IsUserNumber(user))
        return Refused(kBadUser);
    if (const char* bad = CheckLoginPassword(password))
        return Refused(bad);
    std::array<uint8_t, 3> packed = msg::PackPassword(password);
    msg::ApplyMask(packed.data(), packed.size(), m_byPasswordMask);
    return Run(kLoginSpec, msg::BuildLogin(static_cast<uint8_t>(user), packed));
}

RequestResult COperatorClient::UpdatePassword(int op, int user, const std::string& password,
                                              const std::string& confirm)
{
    if (!ctl::IsUserNumber(op) || !ctl::IsUserNumber(user))
        return Refused(kBadUser);
    if (const char* bad = CheckNewPassword(password, confirm))
        return Refused(bad);
    std::array<uint8_t, 3> packed = msg::PackPassword(password);
    msg::ApplyMask(packed.data(), packed.size(), m_byPasswordMask);
    return Run(kPasswordSpec, msg::BuildUpdatePassword(static_cast<uint8_t>(op), static_cast<uint8_t>(user), packed));
}

RequestResult COperatorClient::AddUser(int user, const std::string& password, const std::string& confirm,
                                       const std::string& telephone)
{
    if (!ctl::IsOtherUserNumber(user))
        return Refused(kBadUser);
    if (const char* bad = CheckAddUser(password, confirm, telephone))
        return Refused(bad);
    return Run(kAddUserSpec, msg::BuildAddUserRequest(static_cast<uint8_t>(user), password, telephone));
}

RequestResult COperatorClient::DelUser(int user)
{
    if (!ctl::IsOtherUserNumber(user))
        return Refused(kBadUser);
    return Run(kDelUserSpec, msg::BuildDelUserRequest(static_cast<uint8_t>(user)));
}

RequestResult COperatorClient::ModifyUserTel(int user, const std::string& telephone)
{
    if (!ctl::IsUserNumber(user))
        return Refused(kBadUser);
    if (const char* bad = CheckUserTelephone(telephone))
        return Refused(bad);
    return Run(kModifyTelSpec, msg::BuildModifyTelRequest(static_cast<uint8_t>(user), telephone));
}

RequestResult ConnectTest(const std::string& ip, int port, int timeoutSeconds)
{
    RequestResult r;
    auto finish = [&](RequestStep step, bool ok) {
        r.eStep = step;
        r.bOk = ok;
        r.strText = platform::Utf8ToGbk(ok ? "网络连接测试成功!" : "网络连接测试失败!");
        return r;
    };

    const std::vector<uint8_t> request = msg::BuildConnectTest();
    CTcpConn conn;
    if (!conn.Init())
        return finish(RequestStep::Init, false);
    if (!conn.ConnectToServer(ip, port)) {
        conn.Close();
        return finish(RequestStep::Connect, false);
    }
    conn.SetTimeOut(timeoutSeconds, 0);
    if (!conn.SendMsg(reinterpret_cast<const char*>(request.data()), conn.ConnSocket(),
                      static_cast<int>(request.size()))) {
        conn.Close();
        return finish(RequestStep::Send, false);
    }
    std::vector<uint8_t> reply(msg::kAckLength, 0);
    int got = 0;
    if (!conn.RecvMsg(reinterpret_cast<char*>(reply.data()), conn.ConnSocket(),
                      static_cast<int>(reply.size()), &got)) {
        conn.Close();
        return finish(RequestStep::Receive, false);
    }
    conn.Close();
    // A message shorter than 12 bytes (its own head says so) carries no
    // result; the zero fill behind it must not read as success.
    if (msg::GetBe32(reply.data()) < msg::kAckLength)
        return finish(RequestStep::Receive, false);
    r.reply = std::move(reply);
    r.nResult = msg::GetBe32(r.reply.data() + 8);
    return finish(r.nResult == msg::RET_OK ? RequestStep::Done : RequestStep::Result, r.nResult == msg::RET_OK);
}

} // namespace orv::client
