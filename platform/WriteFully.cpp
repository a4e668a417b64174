#include "platform/WriteFully.h"

#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {

// One loop for both: `put` writes part of what is left and answers as write() does.
template <typename Put>
bool PutAll(std::string_view data, Put put)
{
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = put(data.data() + done, data.size() - done, done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool WriteFully(int fd, std::string_view data)
{
    return PutAll(data, [fd](const char* p, size_t len, size_t) { return ::write(fd, p, len); });
}

bool WriteFullyAt(int fd, off_t offset, std::string_view data)
{
    return PutAll(data, [fd, offset](const char* p, size_t len, size_t done) {
        return ::pwrite(fd, p, len, offset + static_cast<off_t>(done));
    });
}

} // namespace platform
