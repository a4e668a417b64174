#pragma once
// Writing all of a buffer to a file descriptor: write() may take less than
// it was given, or be interrupted by a signal.
#include <cstddef>
#include <string_view>
#include <sys/types.h>

namespace platform {

// False (errno tells) when a write fails or takes nothing.
bool WriteFully(int fd, std::string_view data);

// The same at `offset` (pwrite), leaving the descriptor's position alone.
bool WriteFullyAt(int fd, off_t offset, std::string_view data);

} // namespace platform
