#pragma once
// Writing all of a buffer to a file descriptor: write() may take less than
// it was given, or be interrupted by a signal.
#include <cstddef>
#include <string_view>

namespace platform {

// False (errno tells) when a write fails or takes nothing.
bool WriteFully(int fd, std::string_view data);

} // namespace platform
