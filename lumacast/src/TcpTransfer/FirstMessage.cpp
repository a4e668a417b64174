#include "lumacast/src/TcpTransfer/FirstMessage.h"

#include "lumacast/src/TcpTransfer/MessageTypes.h"
#include "lumacast/src/TcpTransfer/Wire.h"

#include <cstring>

namespace lumacast {

FirstMessage ReadFirstMessage(const unsigned char* data, size_t length)
{
    unsigned char msg[kMsgHeadSize];
    size_t assembled = 0;
    size_t at = 0;
    uint16_t count = 0;
    for (uint16_t index = 0;; ++index) {
        if (length - at < kPackageHeadSize)
            return FirstMessage::Incomplete;
        const PackageHead h = DecodePackageHead(data + at);
        at += kPackageHeadSize;
        if (index == 0)
            count = h.count;
        // Every package carries at least one byte of the eight.
        if (h.flag != kPackageFlag || h.index != index || h.count != count || count == 0 || count > kMsgHeadSize ||
            h.size == 0 || assembled + h.size + (count - 1u - index) > kMsgHeadSize)
            return FirstMessage::Refused;
        if (length - at < h.size)
            return FirstMessage::Incomplete;
        std::memcpy(msg + assembled, data + at, h.size);
        assembled += h.size;
        at += h.size;
        if (index + 1u == count)
            break;
    }
    if (assembled != kMsgHeadSize || GetBe32(msg) != kMsgHeadSize || GetBe32(msg + 4) != MSG_VIDEO_REQUEST)
        return FirstMessage::Refused;
    return FirstMessage::VideoRequest;
}

} // namespace lumacast
