#pragma once
// The operator's requests to the service: input checks with the dialogs'
// texts, then one connection per request (build, send, read the reply, turn
// its result code into the request's text). No user interface here: the
// desktop client and orvctl show RequestResult::TextUtf8() themselves.
#include <cstdint>
#include <string>
#include <vector>

#include "client/core/ClientConfig.h"
#include "client/core/Readings.h"
#include "common/msg/Messages.h"

namespace orv::client {

// Where a request stopped.
enum class RequestStep {
    Validation, // the input was refused; no connection was made
    Init,       // socket set-up
    Connect,
    Send,
    Receive,    // also a reply whose length is out of bounds
    Result,     // the service answered with a non-zero result code
    Done,       // result 0
};

struct RequestResult {
    bool bOk = false;
    RequestStep eStep = RequestStep::Validation;
    uint32_t nResult = 0;          // the reply's code when eStep is Result or Done
    std::string strText;           // GBK, as the system stores and logs it; may be empty on success
    std::vector<uint8_t> reply;    // the reply as received (empty before Receive succeeded)

    std::string TextUtf8() const;
};

// The input checks, each returning the refusal text (UTF-8) or nullptr.
// On success the parsed values are stored where asked.
const char* CheckSetting(const std::string& temperature, const std::string& humidity,
                         const std::string& telephone, int* temperatureValue, int* humidityValue);
const char* CheckLoginPassword(const std::string& password);
const char* CheckAddUser(const std::string& password, const std::string& confirm, const std::string& telephone);
const char* CheckNewPassword(const std::string& password, const std::string& confirm);
const char* CheckUserTelephone(const std::string& telephone);

class COperatorClient {
public:
    COperatorClient(std::string serverIp, int serverPort, uint8_t passwordMask = msg::kDefaultPasswordMask);
    explicit COperatorClient(const ClientConfig& config);

    // Test seam: every send/receive time-out becomes this many seconds
    // (0 restores each request's own: 60 s query, 30 s add user, 15 s others).
    void SetTimeOutOverride(int seconds) { m_nTimeOutOverride = seconds; }

    // Full query (14 items) or the periodic one (11, leaving the set-points
    // and the telephone alone). On success the reply is applied to board.
    RequestResult QueryParam(int user, bool periodic, CReadingBoard* board);
    // Room set temperature, humidity limit and alarm telephone of `user`.
    RequestResult UpdateParam(int user, const std::string& temperature, const std::string& humidity,
                              const std::string& telephone);
    RequestResult Login(int user, const std::string& password);
    // `op` is the logged-in user; the caller restricts non-administrators to their own number.
    RequestResult UpdatePassword(int op, int user, const std::string& password, const std::string& confirm);
    // Administrator requests: user 1..9 for add and delete, 0..9 for the telephone.
    RequestResult AddUser(int user, const std::string& password, const std::string& confirm,
                          const std::string& telephone);
    RequestResult DelUser(int user);
    RequestResult ModifyUserTel(int user, const std::string& telephone);

    struct Spec;

private:
    RequestResult Run(const Spec& spec, const std::vector<uint8_t>& request) const;

    std::string m_strServerIp;
    int m_nServerPort;
    uint8_t m_byPasswordMask;
    int m_nTimeOutOverride = 0;
};

// The settings dialog's connection test: a head-only request, a fixed
// 12-byte reply, success when its result is 0. Nothing is logged.
RequestResult ConnectTest(const std::string& ip, int port, int timeoutSeconds = 15);

} // namespace orv::client
