// The client's reader of the service's replies: the result of any reply and
// the items of a query reply, then the readings the main window would show.
// An accepted reply must name only bytes inside the trusted length, and the
// items must read back as the bytes the service's builder writes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/msg/Messages.h"
#include "fuzzing/FuzzCheck.h"
#ifdef ORV_FUZZ_HAVE_CLIENT
#include "client/core/Readings.h"
#endif

using namespace orv::msg;

namespace {

size_t TrustedLength(const uint8_t* data, size_t size)
{
    return size < 4 ? 0 : std::min<size_t>(size, GetBe32(data));
}

#ifdef ORV_FUZZ_HAVE_CLIENT
bool IsUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t more;
        if (c < 0x80)
            more = 0;
        else if ((c >> 5) == 0x6)
            more = 1;
        else if ((c >> 4) == 0xE)
            more = 2;
        else if ((c >> 3) == 0x1E)
            more = 3;
        else
            return false;
        if (more >= s.size() - i)
            return false; // cut off inside a character
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        i += more + 1;
    }
    return true;
}
#endif

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const size_t n = TrustedLength(data, size);

    uint32_t result = 0xDEADBEEF;
    const bool haveResult = ReadResult(data, size, &result);
    FUZZ_CHECK(haveResult == (n >= kAckLength));
    FUZZ_CHECK(ReadResult(data, size, nullptr) == haveResult);
    if (haveResult)
        FUZZ_CHECK(result == GetBe32(data + 8));

    uint32_t replyResult = 0xDEADBEEF;
    std::vector<ReplyItem> items;
    const bool ok = ParseQueryReply(data, size, &replyResult, &items);
    FUZZ_CHECK(ParseQueryReply(data, size, nullptr, nullptr) == ok);
    const bool fits = n >= 16 && ItemsFit(data, n, GetBe32(data + 12), 16);
    FUZZ_CHECK(ok == fits);
    if (!ok)
        return 0;
    FUZZ_CHECK(replyResult == GetBe32(data + 8));
    FUZZ_CHECK(items.size() == GetBe32(data + 12));
    size_t p = 16;
    for (const ReplyItem& item : items) {
        FUZZ_CHECK(p + 5 + item.data.size() <= n);
        FUZZ_CHECK(item.nIndex == GetLe32(data + p) && item.data.size() == data[p + 4]);
        FUZZ_CHECK(std::equal(item.data.begin(), item.data.end(), data + p + 5));
        p += 5 + item.data.size();
    }
    // The service's builder, given the same items and length, writes the same bytes.
    const std::vector<uint8_t> again = BuildQueryReply(replyResult, n, items);
    FUZZ_CHECK(again.size() == n);
    FUZZ_CHECK(std::memcmp(again.data() + 8, data + 8, p - 8) == 0);

#ifdef ORV_FUZZ_HAVE_CLIENT
    // Whatever the items hold, the window's texts stay printable UTF-8.
    orv::client::CReadingBoard board;
    board.ApplyAll(items);
    for (const orv::client::Reading& r : board.Readings())
        FUZZ_CHECK(r.bSet && IsUtf8(r.strValue));
#endif
    return 0;
}
