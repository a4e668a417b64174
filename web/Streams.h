#pragma once
// The two long-lived responses: the readings as Server-Sent Events and the
// live picture as multipart/x-mixed-replace. Each ends when its session
// dies, the room stops, or the browser goes away.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "web/HttpServer.h"
#include "web/Room.h"
#include "web/VideoFeed.h"

namespace orv::web {

// True while the session that opened the stream is alive.
using StreamAlive = std::function<bool()>;

// "event: readings" with the readings JSON, each line of it a data line.
std::string ReadingsEvent(const std::string& json);

std::unique_ptr<IHttpStream> MakeEventStream(CRoom& room, StreamAlive alive);
std::unique_ptr<IHttpStream> MakeMjpegStream(CVideoFeed& feed, StreamAlive alive);

} // namespace orv::web
