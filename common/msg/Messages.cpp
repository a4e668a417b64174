/*
 * Builds and reads the byte messages that client and service exchange. The builders work out the
 * whole length first, let Head write length and type into a zeroed buffer, then fill the fields at
 * fixed offsets and append the items. The readers go the other way: EffectiveLength bounds the
 * message, the fixed part is checked against that bound, and only then are fields and items taken.
 * The dialog requests combine the packing helpers with BuildUpdate. No state is kept between
 * calls, but BuildLogin and BuildUpdatePassword copy the password bytes as given, so packing and
 * masking come before them.
 */
#include "common/msg/Messages.h"

#include <algorithm>
#include <cstdlib>

#include "common/controller/ControllerProtocol.h"

namespace orv::msg {

namespace {

// Operation indexes the dialogs write.
constexpr uint32_t kIndexRoomTemp = ctl::OP_WRITE_ROOM_TEMP;
constexpr uint32_t kIndexRoomTempBcd = ctl::OP_WRITE_ROOM_TEMP_BCD;
constexpr uint32_t kIndexHumidity = ctl::OP_WRITE_HUMIDITY;
constexpr uint32_t kIndexHumidityBcd = ctl::OP_WRITE_HUMIDITY_BCD;
constexpr uint32_t kIndexTelephone = ctl::OP_WRITE_TELEPHONE;
constexpr uint32_t kIndexPassword = ctl::OP_WRITE_PASSWORD;

// Length, type and item count at four bytes each, then the user byte. The first item starts at
// this offset, so builder and reader must share the value.
constexpr size_t kQueryFixed = 13;
// As in a query, plus the operator byte at offset 13.
constexpr size_t kUpdateFixed = 14;
// Length, type, result and item count, four bytes each; a reply has no user byte.
constexpr size_t kReplyFixed = 16;
// Four bytes of index and one length byte.
constexpr size_t kItemHead = 5;
constexpr size_t kTelephoneField = ctl::kTelephoneFieldLength;

// The length to trust: the head's nLength, but never more than was received.
size_t EffectiveLength(const uint8_t* message, size_t length)
{
    // Fewer than four bytes cannot hold nLength itself. The 0 makes the readers below refuse,
    // since each demands a larger minimum.
    if (message == nullptr || length < 4)
        return 0;
    // With 40 bytes received and nLength 26 the result is 26, so trailing bytes are ignored; with
    // nLength 60 it is 40.
    return std::min<size_t>(length, GetBe32(message));
}

// Walks `count` items (index, length byte, data) from offset `first`, handing
// each to visit; false as soon as one would reach past the first n bytes.
template <typename Visit>
bool WalkItems(const uint8_t* message, size_t n, uint32_t count, size_t first, Visit visit)
{
    size_t p = first;
    for (uint32_t i = 0; i < count; ++i) {
        // The item head must fit before its length byte may be read; the data is checked after
        // that. Bytes left over behind the last item are no error, and a count of 0 succeeds at
        // once.
        if (p + kItemHead > n)
            return false;
        const uint8_t byLen = message[p + 4];
        if (p + kItemHead + byLen > n)
            return false;
        visit(message + p, byLen);
        // The step follows the declared length, not the bytes the builder appended, so an item
        // that carries more data than it declares can only stand last.
        p += kItemHead + byLen;
    }
    return true;
}

uint8_t DigitValue(char c)
{
    return (c >= '0' && c <= '9') ? static_cast<uint8_t>(c - '0') : 0;
}

// Digits of a telephone text: a leading '-' dropped, at most what 7 bytes hold.
std::string_view TelephoneDigits(std::string_view number)
{
    if (!number.empty() && number.front() == '-')
        number.remove_prefix(1);
    if (number.size() > 2 * kTelephoneField)
        number = number.substr(0, 2 * kTelephoneField);
    return number;
}

// With evenEnd FF, "-123" gives 12 3F and "1234" gives 12 34 FF, the rest zero. An odd count ends
// with F in its low half whatever evenEnd is. Fourteen digits fill the field and leave no room for
// an end mark; an empty text leaves seven zero bytes, also without one.
std::array<uint8_t, 7> PackTelephone(std::string_view number, uint8_t evenEnd)
{
    std::array<uint8_t, 7> field{};
    const std::string_view digits = TelephoneDigits(number);
    size_t i = 0;
    for (size_t j = 0; j < digits.size(); ++j) {
        const uint8_t d = DigitValue(digits[j]);
        const bool last = j + 1 == digits.size();
        if (j % 2 == 1) {
            field[i] = static_cast<uint8_t>(field[i] + d);
            ++i;
            // After the fourteenth digit i is 7, and the end mark would land past the field.
            if (last && i < field.size())
                field[i] = evenEnd;
        } else {
            field[i] = static_cast<uint8_t>(d << 4);
            if (last)
                field[i] = static_cast<uint8_t>(field[i] + 0x0F);
        }
    }
    return field;
}

UpdateItem Item(uint32_t index, uint8_t byLen, std::vector<uint8_t> data)
{
    return UpdateItem{index, byLen, std::move(data)};
}

// The length written counts these eight bytes too. Fields that a builder does not set stay zero.
std::vector<uint8_t> Head(size_t length, uint32_t type)
{
    std::vector<uint8_t> m(length, 0);
    PutBe32(m.data(), static_cast<uint32_t>(length));
    PutBe32(m.data() + 4, type);
    return m;
}

} // namespace

uint8_t ParsePasswordMask(const std::string& text)
{
    if (text.empty())
        return kDefaultPasswordMask;
    int base = 10;
    size_t start = 0;
    // A bare "0x" is too short for this branch, so it is read as decimal, fails at the 'x' and
    // gives the default.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        start = 2;
    }
    unsigned long value = 0;
    for (size_t i = start; i < text.size(); ++i) {
        char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            return kDefaultPasswordMask;
        value = value * static_cast<unsigned long>(base) + static_cast<unsigned long>(digit);
        // Checked after each digit, so value never exceeds 255 * 16 + 15 and a long text cannot
        // overflow it.
        if (value > 255)
            return kDefaultPasswordMask;
    }
    return static_cast<uint8_t>(value);
}

// "123456" gives 12 34 56. Missing characters count as 0, so "12" packs the same as "120000";
// characters after the sixth are ignored.
std::array<uint8_t, 3> PackPassword(std::string_view password)
{
    std::array<uint8_t, 3> bytes{};
    for (size_t j = 0; j < 6; ++j) {
        const uint8_t d = j < password.size() ? DigitValue(password[j]) : 0;
        if (j % 2 == 0)
            bytes[j / 2] = static_cast<uint8_t>(d << 4);
        else
            bytes[j / 2] = static_cast<uint8_t>(bytes[j / 2] + d);
    }
    return bytes;
}

// XOR in place, so applying the same mask a second time restores the bytes. A null pointer changes
// nothing.
void ApplyMask(uint8_t* bytes, size_t length, uint8_t mask)
{
    for (size_t i = 0; bytes != nullptr && i < length; ++i)
        bytes[i] ^= mask;
}

std::array<uint8_t, 7> PackTelephoneA(std::string_view number)
{
    return PackTelephone(number, 0xFF);
}

std::array<uint8_t, 7> PackTelephoneB(std::string_view number)
{
    return PackTelephone(number, 0x0F);
}

// Reads the high half of each byte first: 12 3F gives "123". Without an F the whole field is
// returned, zero padding included, and values A to E come out as letters.
std::string UnpackTelephone(const uint8_t* bytes, size_t length)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string digits;
    for (size_t i = 0; bytes != nullptr && i < length; ++i) {
        for (int shift : {4, 0}) {
            const uint8_t d = (bytes[i] >> shift) & 0x0F;
            if (d == 0x0F)
                return digits;
            digits.push_back(kHex[d]);
        }
    }
    return digits;
}

uint8_t ToBcd2(int value)
{
    // Widened before taking the absolute value, because the smallest int has no positive
    // counterpart in int.
    long long v = std::llabs(static_cast<long long>(value));
    if (v > 99)
        v = 99;
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

// Starts with the periodic items, so those keep the same positions in both queries. The reply to
// it takes 16 + 13 * 6 + 12 = 106 bytes.
std::vector<QueryItem> FullQueryItems()
{
    std::vector<QueryItem> items = PeriodicQueryItems();
    items.push_back({ctl::OP_ROOM_TEMP_SETTING, 1});
    items.push_back({ctl::OP_HUMIDITY_SETTING, 1});
    items.push_back({ctl::OP_READ_TELEPHONE, ctl::kTelephoneFieldLength});
    return items;
}

std::vector<QueryItem> PeriodicQueryItems()
{
    std::vector<QueryItem> items;
    for (int index : {ctl::OP_CHASSIS_HUMIDITY, ctl::OP_CHASSIS_TEMP, ctl::OP_REFRIGERANT_TEMP, ctl::OP_AUX_TEMP,
                      ctl::OP_AUX_SIXTEENTHS, ctl::OP_WATCHDOG_COUNT, ctl::OP_CALL_STATUS, ctl::OP_OUTDOOR_TEMP,
                      ctl::OP_MAINS_STATUS, ctl::OP_DOOR_STATUS, ctl::OP_READ_STATUS})
        items.push_back({static_cast<uint32_t>(index), 1});
    return items;
}

std::vector<uint8_t> BuildQuery(uint8_t user, std::span<const QueryItem> items)
{
    std::vector<uint8_t> m = Head(kQueryFixed + kItemHead * items.size(), REQ_QUERY_PARAM);
    PutBe32(m.data() + 8, static_cast<uint32_t>(items.size()));
    m[12] = user;
    size_t p = kQueryFixed;
    for (const QueryItem& item : items) {
        PutBe32(m.data() + p, item.nIndex);
        m[p + 4] = item.byLen;
        p += kItemHead;
    }
    return m;
}

// The length and each step count data.size(), while the item's length byte is copied from byLen
// unchecked. One item declaring 6 bytes and carrying 7 makes 14 + 5 + 7 = 26 bytes.
std::vector<uint8_t> BuildUpdate(uint32_t type, uint8_t user, uint8_t op, std::span<const UpdateItem> items)
{
    size_t length = kUpdateFixed;
    for (const UpdateItem& item : items)
        length += kItemHead + item.data.size();
    std::vector<uint8_t> m = Head(length, type);
    PutBe32(m.data() + 8, static_cast<uint32_t>(items.size()));
    m[12] = user;
    m[13] = op;
    size_t p = kUpdateFixed;
    for (const UpdateItem& item : items) {
        PutBe32(m.data() + p, item.nIndex);
        m[p + 4] = item.byLen;
        std::copy(item.data.begin(), item.data.end(), m.begin() + static_cast<std::ptrdiff_t>(p + kItemHead));
        p += kItemHead + item.data.size();
    }
    return m;
}

// Shared layout of login and password change: operator at 8, user at 9, password at 10 to 12.
// There is no item count; ParsePassword reads the same offsets.
static std::vector<uint8_t> BuildPasswordMessage(uint32_t type, uint8_t op, uint8_t user,
                                                 const std::array<uint8_t, 3>& maskedPassword)
{
    std::vector<uint8_t> m = Head(kLoginLength, type);
    m[8] = op;
    m[9] = user;
    std::copy(maskedPassword.begin(), maskedPassword.end(), m.begin() + 10);
    return m;
}

std::vector<uint8_t> BuildLogin(uint8_t user, const std::array<uint8_t, 3>& maskedPassword)
{
    return BuildPasswordMessage(REQ_LOGIN, 0, user, maskedPassword);
}

std::vector<uint8_t> BuildUpdatePassword(uint8_t op, uint8_t user, const std::array<uint8_t, 3>& maskedPassword)
{
    return BuildPasswordMessage(REQ_UPDATE_PASSWORD, op, user, maskedPassword);
}

std::vector<uint8_t> BuildConnectTest()
{
    return Head(kHeadLength, REQ_CONNECT_TEST);
}

std::vector<uint8_t> BuildAck(uint32_t result)
{
    std::vector<uint8_t> m = Head(kAckLength, ACK_RESULT);
    PutBe32(m.data() + 8, result);
    return m;
}

std::vector<uint8_t> BuildQueryReply(uint32_t result, size_t replyLength, std::span<const ReplyItem> items)
{
    // Keeps room for the result and count fields, which are written whatever length was asked for.
    replyLength = std::max(replyLength, kReplyFixed);
    std::vector<uint8_t> m = Head(replyLength, ACK_RESULT);
    PutBe32(m.data() + 8, result);
    uint32_t count = 0;
    size_t p = kReplyFixed;
    for (const ReplyItem& item : items) {
        const size_t dataLength = std::min<size_t>(item.data.size(), 0xFF);
        // The first item that does not fit ends the loop, so a shorter one behind it is left out
        // too. The unused bytes up to replyLength stay zero.
        if (p + kItemHead + dataLength > replyLength)
            break;
        PutLe32(m.data() + p, item.nIndex);
        m[p + 4] = static_cast<uint8_t>(dataLength);
        std::copy_n(item.data.begin(), dataLength, m.begin() + static_cast<std::ptrdiff_t>(p + kItemHead));
        p += kItemHead + dataLength;
        ++count;
    }
    // Written last, because only now is it known how many items fitted.
    PutBe32(m.data() + 12, count);
    return m;
}

std::vector<uint8_t> BuildSettingRequest(uint8_t user, int temperature, int humidity, std::string_view telephone)
{
    const std::array<uint8_t, 7> tel = PackTelephoneA(telephone);
    // Temperature and humidity each go out twice, as a plain byte and as BCD. The two differ
    // outside 0 to 99: -5 becomes hex FB and 05, 120 becomes hex 78 and 99.
    const UpdateItem items[] = {
        Item(kIndexRoomTemp, 1, {static_cast<uint8_t>(temperature)}),
        Item(kIndexRoomTempBcd, 1, {ToBcd2(temperature)}),
        Item(kIndexHumidity, 1, {static_cast<uint8_t>(humidity)}),
        Item(kIndexHumidityBcd, 1, {ToBcd2(humidity)}),
        Item(kIndexTelephone, 7, {tel.begin(), tel.end()}),
    };
    return BuildUpdate(REQ_UPDATE_PARAM, user, user, items);
}

std::vector<uint8_t> BuildModifyTelRequest(uint8_t user, std::string_view telephone)
{
    // The item declares 6 bytes but carries the whole 7-byte field.
    const std::array<uint8_t, 7> tel = PackTelephoneA(telephone);
    // A reader steps over the 6 declared bytes and stops, as the count is 1; the seventh is left
    // over at the end of the message.
    const UpdateItem items[] = {Item(kIndexTelephone, 6, {tel.begin(), tel.end()})};
    return BuildUpdate(REQ_UPDATE_PARAM, user, 0, items);
}

std::vector<uint8_t> BuildAddUserRequest(uint8_t user, std::string_view password, std::string_view telephone)
{
    // The new user's password goes unmasked.
    const std::array<uint8_t, 3> pwd = PackPassword(password);
    const std::array<uint8_t, 7> tel = PackTelephoneB(telephone);
    // The telephone must stay last: it carries one byte more than it declares, and an item behind
    // it would be read one byte too early.
    const UpdateItem items[] = {
        Item(kIndexPassword, 3, {pwd.begin(), pwd.end()}),
        Item(kIndexTelephone, 6, {tel.begin(), tel.end()}),
    };
    return BuildUpdate(REQ_ADD_USER, user, 0, items);
}

std::vector<uint8_t> BuildDelUserRequest(uint8_t user)
{
    // A user whose telephone number starts with FF does not exist.
    const UpdateItem items[] = {Item(kIndexTelephone, 7, std::vector<uint8_t>(kTelephoneField, 0xFF))};
    return BuildUpdate(REQ_DEL_USER, user, 0, items);
}

bool ParseQuery(const uint8_t* message, size_t length, ParsedQuery* out)
{
    const size_t n = EffectiveLength(message, length);
    if (out == nullptr || n < kQueryFixed)
        return false;
    const uint32_t count = GetBe32(message + 8);
    // 64-bit arithmetic: a huge count must not wrap around.
    if (kQueryFixed + uint64_t(kItemHead) * count > n)
        return false;
    ParsedQuery q;
    q.byUser = message[12];
    q.replyLength = kReplyFixed;
    // The check above limits count to what the received bytes can hold, so this cannot be made to
    // reserve more.
    q.items.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* p = message + kQueryFixed + kItemHead * i;
        q.items.push_back({GetBe32(p), p[4]});
        q.replyLength += kItemHead + p[4];
    }
    // A short query can ask for a long reply: fifteen items of 255 bytes need 16 + 15 * 260 = 3916
    // bytes and pass, sixteen need 4176 and are refused.
    if (q.replyLength > kMaxServiceMessage)
        return false;
    *out = std::move(q);
    return true;
}

// The message type is handed on in nType without being checked. The items point into message, so
// that buffer must outlive out, which is changed only on success.
bool ParseUpdate(const uint8_t* message, size_t length, ParsedUpdate* out)
{
    const size_t n = EffectiveLength(message, length);
    if (out == nullptr || n < kUpdateFixed)
        return false;
    ParsedUpdate u;
    u.nType = GetBe32(message + 4);
    u.byUser = message[12];
    u.byOperator = message[13];
    const uint32_t count = GetBe32(message + 8);
    const bool fits = WalkItems(message, n, count, kUpdateFixed, [&](const uint8_t* item, uint8_t byLen) {
        u.items.push_back({GetBe32(item), byLen, item + kItemHead});
    });
    if (!fits)
        return false;
    *out = std::move(u);
    return true;
}

bool ParsePassword(const uint8_t* message, size_t length, ParsedPassword* out)
{
    const size_t n = EffectiveLength(message, length);
    if (out == nullptr || n < kLoginLength)
        return false;
    out->byOperator = message[8];
    out->byUser = message[9];
    std::copy_n(message + 10, 3, out->byPassword.begin());
    return true;
}

// Copies the item data, so the result may outlive the message. Both outputs are optional and stay
// untouched on failure. A 12-byte acknowledgement is refused here; ReadResult takes it.
bool ParseQueryReply(const uint8_t* message, size_t length, uint32_t* result, std::vector<ReplyItem>* items)
{
    const size_t n = EffectiveLength(message, length);
    if (n < kReplyFixed)
        return false;
    std::vector<ReplyItem> read;
    const uint32_t count = GetBe32(message + 12);
    const bool fits = WalkItems(message, n, count, kReplyFixed, [&](const uint8_t* item, uint8_t byLen) {
        const uint8_t* data = item + kItemHead;
        read.push_back({GetLe32(item), std::vector<uint8_t>(data, data + byLen)});
    });
    if (!fits)
        return false;
    if (result != nullptr)
        *result = GetBe32(message + 8);
    if (items != nullptr)
        *items = std::move(read);
    return true;
}

// Works for a plain acknowledgement and a query reply alike, as both hold the result at offset 8.
// The type is not looked at.
bool ReadResult(const uint8_t* message, size_t length, uint32_t* result)
{
    if (EffectiveLength(message, length) < kAckLength)
        return false;
    if (result != nullptr)
        *result = GetBe32(message + 8);
    return true;
}

} // namespace orv::msg
