#pragma once
// The client-service messages: layouts, the packings of passwords and
// telephone numbers, and bounded readers for both directions. Every number is
// big-endian, except the operation index inside a query reply item, which is
// little-endian.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ByteOrder.h"

namespace orv::msg {

enum MsgType : uint32_t {
    REQ_QUERY_PARAM = 0,
    REQ_UPDATE_PARAM = 1,
    ACK_RESULT = 2,
    REQ_LOGIN = 3,
    REQ_UPDATE_PASSWORD = 4,
    REQ_ADD_USER = 5,
    REQ_DEL_USER = 6,
    REQ_CONNECT_TEST = 7,
};

enum ResultCode : uint32_t {
    RET_OK = 0,
    RET_QUERY_FAILED = 1,
    RET_UPDATE_FAILED = 2,
    RET_LOGIN_FAILED = 3,
    RET_WRONG_PASSWORD = 4,
    RET_PASSWORD_FAILED = 5,
    RET_NO_USER = 6,
    RET_USER_EXISTS = 7,
    RET_NO_CONTROLLER = 8,
};

constexpr size_t kHeadLength = 8;
constexpr size_t kAckLength = 12;
constexpr size_t kLoginLength = 13;
// No real message is longer than 106 bytes; the service refuses more.
constexpr size_t kMaxServiceMessage = 4096;
constexpr uint8_t kDefaultPasswordMask = 0x5A;

using orv::GetBe32;
using orv::GetLe32;
using orv::PutBe32;
using orv::PutLe32;

// Six characters, each a digit (others count as 0), two per byte, first
// digit in the high four bits.
std::array<uint8_t, 3> PackPassword(std::string_view password);
void ApplyMask(uint8_t* bytes, size_t length, uint8_t mask);
// The configured mask byte ("passwordmask", shared by client and service):
// plain decimal or 0x-hex up to 255; anything else gives the default.
uint8_t ParsePasswordMask(const std::string& text);
// Telephone numbers in BCD into a zeroed 7-byte field; a leading '-' is
// dropped, non-digits count as 0. Packing A ends an even count with FF,
// packing B with 0F.
std::array<uint8_t, 7> PackTelephoneA(std::string_view number);
std::array<uint8_t, 7> PackTelephoneB(std::string_view number);
// The digits of a BCD field up to the first digit value F.
std::string UnpackTelephone(const uint8_t* bytes, size_t length);
// Two BCD digits of |value|, capped at 99.
uint8_t ToBcd2(int value);

struct QueryItem {
    uint32_t nIndex;
    uint8_t byLen;
};

struct UpdateItem {
    uint32_t nIndex;
    uint8_t byLen;                // as declared (6 for a 7-byte telephone field)
    std::vector<uint8_t> data;    // bytes sent, may be longer than byLen
};

// The items of the client's queries, in the order the display needs them.
std::vector<QueryItem> FullQueryItems();     // 14 items, 83 bytes
std::vector<QueryItem> PeriodicQueryItems(); // 11 items, 68 bytes

std::vector<uint8_t> BuildQuery(uint8_t user, std::span<const QueryItem> items);
std::vector<uint8_t> BuildUpdate(uint32_t type, uint8_t user, uint8_t op, std::span<const UpdateItem> items);
std::vector<uint8_t> BuildLogin(uint8_t user, const std::array<uint8_t, 3>& maskedPassword);
std::vector<uint8_t> BuildUpdatePassword(uint8_t op, uint8_t user, const std::array<uint8_t, 3>& maskedPassword);
std::vector<uint8_t> BuildConnectTest();
std::vector<uint8_t> BuildAck(uint32_t result);

// The requests as the client's dialogs build them.
std::vector<uint8_t> BuildSettingRequest(uint8_t user, int temperature, int humidity, std::string_view telephone);
std::vector<uint8_t> BuildModifyTelRequest(uint8_t user, std::string_view telephone);
std::vector<uint8_t> BuildAddUserRequest(uint8_t user, std::string_view password, std::string_view telephone);
std::vector<uint8_t> BuildDelUserRequest(uint8_t user);

// Service-side readers. Each refuses (returns false) a message shorter than
// its type's fixed fields or whose items run past nLength.
struct ParsedQuery {
    uint8_t byUser = 0;
    std::vector<QueryItem> items;
    size_t replyLength = 0;       // 16 + sum of (5 + byLen)
};
bool ParseQuery(const uint8_t* message, size_t length, ParsedQuery* out);

struct ParsedUpdateItem {
    uint32_t nIndex;
    uint8_t byLen;
    const uint8_t* data;          // points into the message; byLen bytes
};
struct ParsedUpdate {
    uint32_t nType = 0;
    uint8_t byUser = 0;
    uint8_t byOperator = 0;
    std::vector<ParsedUpdateItem> items;
};
bool ParseUpdate(const uint8_t* message, size_t length, ParsedUpdate* out);

struct ParsedPassword {           // login and password change
    uint8_t byOperator = 0;
    uint8_t byUser = 0;
    std::array<uint8_t, 3> byPassword{};
};
bool ParsePassword(const uint8_t* message, size_t length, ParsedPassword* out);

// Client-side reader of a query reply: result and items, bounded by length.
struct ReplyItem {
    uint32_t nIndex;
    std::vector<uint8_t> data;
};
// The service's query reply: replyLength bytes (at least 16), the items in
// order with little-endian nIndex and byLen = data size; items that would run
// past replyLength are left out and nCount counts those written.
std::vector<uint8_t> BuildQueryReply(uint32_t result, size_t replyLength, std::span<const ReplyItem> items);
bool ParseQueryReply(const uint8_t* message, size_t length, uint32_t* result, std::vector<ReplyItem>* items);
// The result code of any reply (false when shorter than 12 bytes).
bool ReadResult(const uint8_t* message, size_t length, uint32_t* result);

} // namespace orv::msg
