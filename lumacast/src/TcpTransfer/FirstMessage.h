#pragma once
// What a new connection to the camera side has sent so far, judged from the
// bytes waiting on it (read without taking them): the session starts only
// for a connection whose first message is a whole video request (type
// 1001, the head alone), in one package or several.
#include <cstddef>

namespace lumacast {

enum class FirstMessage { Incomplete, VideoRequest, Refused };

// A video request in packages of one byte is the longest well-formed form.
constexpr size_t kFirstMessagePeek = 8 * 13;

FirstMessage ReadFirstMessage(const unsigned char* data, size_t length);

} // namespace lumacast
