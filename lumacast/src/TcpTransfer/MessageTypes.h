#pragma once
// The types of the messages two engines exchange (the word at offset 4). The
// transport reads them too: frames and sound go to queues of their own, a
// hang-up ends the connection's traffic.
#include <cstdint>

namespace lumacast {

enum MsgType : uint32_t {
    MSG_VIDEO_REQUEST = 1001,
    MSG_VIDEO_RESPOND = 1002,
    MSG_VIDEO_FRAME = 1003,
    MSG_AUDIO_FRAME = 1004,
    MSG_CUT_VIDEO = 1005,
    MSG_VIDEO_PARAM = 1006,
    MSG_AUDIO_PARAM = 1007,
    MSG_VIDEO_PARAM_ACK = 1008,
    MSG_AUDIO_PARAM_ACK = 1009,
    MSG_CLOSE_VIDEO = 1011,
};

} // namespace lumacast
