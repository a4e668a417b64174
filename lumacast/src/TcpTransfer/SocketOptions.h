#pragma once
// Socket settings and small helpers the transport's parts share.
#include <cstdint>
#include <thread>

namespace lumacast {

// A message once begun must be complete within this long.
constexpr int kMessageTimeOutMs = 10000;
// Bytes the kernel holds for a peer that has not taken them yet.
constexpr int kSendBacklogBytes = 256 * 1024;

bool SetNonBlocking(int fd);
bool IsBrokenErrno(int e);
// A connection's settings: no Nagle delay, blocking calls that wake every
// wakeMs to look at their deadlines, sends that give up after sendTimeOutMs
// (-1: never), the bounded send backlog, and keepalive: a peer that vanished
// is found within idle 10 s + 3 probes 5 s apart.
void ConfigureConnection(int fd, int wakeMs, int sendTimeOutMs);
// Milliseconds of the steady clock.
int64_t NowMs();
void JoinUnlessSelf(std::thread& t);

} // namespace lumacast
