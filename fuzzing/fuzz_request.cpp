// The service's request readers on untrusted bytes, chosen by the type field
// as the connection thread chooses its handler. An accepted message must
// describe only bytes inside the length the service trusts (the head's
// length, never more than was received), and must read back as the bytes
// the client's builders would have sent.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/msg/Messages.h"
#include "fuzzing/FuzzCheck.h"

using namespace orv::msg;

namespace {

size_t TrustedLength(const uint8_t* data, size_t size)
{
    return size < 4 ? 0 : std::min<size_t>(size, GetBe32(data));
}

void CheckQuery(const uint8_t* data, size_t size)
{
    ParsedQuery q;
    const bool ok = ParseQuery(data, size, &q);
    const size_t n = TrustedLength(data, size);
    // Accepted exactly when the count's items fit and the reply stays small.
    bool fits = n >= 13;
    uint64_t reply = 16;
    uint32_t count = 0;
    if (fits) {
        count = GetBe32(data + 8);
        fits = 13 + 5 * uint64_t(count) <= n;
    }
    if (fits) {
        for (uint32_t i = 0; i < count; ++i)
            reply += 5 + data[13 + 5 * size_t(i) + 4];
    }
    FUZZ_CHECK(ok == (fits && reply <= kMaxServiceMessage));
    if (!ok)
        return;
    FUZZ_CHECK(q.byUser == data[12]);
    FUZZ_CHECK(q.items.size() == count);
    FUZZ_CHECK(q.replyLength == reply);
    for (size_t i = 0; i < q.items.size(); ++i) {
        const uint8_t* p = data + 13 + 5 * i;
        FUZZ_CHECK(p + 5 <= data + n);
        FUZZ_CHECK(q.items[i].nIndex == GetBe32(p) && q.items[i].byLen == p[4]);
    }
    // Built again from what was read, the items are the same bytes.
    const std::vector<uint8_t> again = BuildQuery(q.byUser, q.items);
    FUZZ_CHECK(again.size() == 13 + 5 * q.items.size() && again.size() <= n);
    FUZZ_CHECK(std::memcmp(again.data() + 8, data + 8, again.size() - 8) == 0);
}

void CheckUpdate(const uint8_t* data, size_t size)
{
    ParsedUpdate u;
    const bool ok = ParseUpdate(data, size, &u);
    const size_t n = TrustedLength(data, size);
    const bool fits = n >= 14 && ItemsFit(data, n, GetBe32(data + 8), 14);
    FUZZ_CHECK(ok == fits);
    if (!ok)
        return;
    FUZZ_CHECK(u.nType == GetBe32(data + 4) && u.byUser == data[12] && u.byOperator == data[13]);
    FUZZ_CHECK(u.items.size() == GetBe32(data + 8));
    std::vector<UpdateItem> rebuilt;
    size_t p = 14;
    for (const ParsedUpdateItem& item : u.items) {
        // Each item's data sit right after its head and end inside the message.
        FUZZ_CHECK(item.data == data + p + 5);
        FUZZ_CHECK(item.data + item.byLen <= data + n);
        FUZZ_CHECK(item.nIndex == GetBe32(data + p) && item.byLen == data[p + 4]);
        rebuilt.push_back({item.nIndex, item.byLen, std::vector<uint8_t>(item.data, item.data + item.byLen)});
        p += 5 + item.byLen;
    }
    const std::vector<uint8_t> again = BuildUpdate(u.nType, u.byUser, u.byOperator, rebuilt);
    FUZZ_CHECK(again.size() == p && again.size() <= n);
    FUZZ_CHECK(std::memcmp(again.data() + 4, data + 4, again.size() - 4) == 0);
}

void CheckPassword(const uint8_t* data, size_t size)
{
    ParsedPassword pw;
    const bool ok = ParsePassword(data, size, &pw);
    const size_t n = TrustedLength(data, size);
    FUZZ_CHECK(ok == (n >= kLoginLength));
    if (!ok)
        return;
    FUZZ_CHECK(pw.byOperator == data[8] && pw.byUser == data[9]);
    FUZZ_CHECK(std::memcmp(pw.byPassword.data(), data + 10, 3) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const uint32_t type = size >= 8 ? GetBe32(data + 4) : UINT32_MAX;
    switch (type) {
    case REQ_QUERY_PARAM:
        CheckQuery(data, size);
        break;
    case REQ_UPDATE_PARAM:
    case REQ_ADD_USER:
    case REQ_DEL_USER:
        CheckUpdate(data, size);
        break;
    case REQ_LOGIN:
    case REQ_UPDATE_PASSWORD:
        CheckPassword(data, size);
        break;
    default:
        // The service answers nothing here, but the readers must still hold.
        CheckQuery(data, size);
        CheckUpdate(data, size);
        CheckPassword(data, size);
        break;
    }
    return 0;
}
