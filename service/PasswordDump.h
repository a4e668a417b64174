#pragma once
// Hex-dump records of buffers that may hold user passwords. Every byte that
// lands on a password field of the controller's user table is shown as "**",
// and so is a frame's checksum when it sums any of them.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orv {

// Marks hidden[at + i] for each of the length bytes that operation nIndex
// moves for user nUser from nOffset on, where such a byte is a password byte.
// Only the user-table operations (22 to 25) touch passwords.
void MarkPasswordBytes(std::vector<bool>* hidden, size_t at, int nIndex, int nUser, int nOffset, int length);

// A 9-byte frame whose data bytes [dataAt, dataAt + length) go to or come
// from the user table: the password bytes and then the checksum hidden.
std::vector<bool> HiddenFrameBytes(int nIndex, int nUser, int nOffset, size_t dataAt, int length);

// The level-4 hex-dump record with the hidden bytes shown as "**"; the same
// layout as the log facility's own hex records.
void LogHexHiding(const char* title, const uint8_t* data, int length, const std::vector<bool>& hidden);

} // namespace orv
