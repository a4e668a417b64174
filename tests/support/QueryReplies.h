#pragma once
// A query reply that holds exactly the items given: 16 bytes of head, result
// and count, then each item's 5-byte head and its data, as the service counts them.
#include <cstdint>
#include <vector>

#include "common/msg/Messages.h"

namespace orvtest {

inline std::vector<uint8_t> WholeQueryReply(const std::vector<orv::msg::ReplyItem>& items, uint32_t result = 0)
{
    size_t length = 16;
    for (const auto& item : items)
        length += 5 + item.data.size();
    return orv::msg::BuildQueryReply(result, length, items);
}

} // namespace orvtest
