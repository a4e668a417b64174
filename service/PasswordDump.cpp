#include "service/PasswordDump.h"

#include <algorithm>
#include <string>

#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"

namespace orv {

void MarkPasswordBytes(std::vector<bool>* hidden, size_t at, int nIndex, int nUser, int nOffset, int length)
{
    if (hidden == nullptr || !ctl::IsUserTableOperation(nIndex))
        return;
    const uint8_t first = ctl::ExchangeAddress(nIndex, nUser, nOffset);
    for (int i = 0; i < length && at + static_cast<size_t>(i) < hidden->size(); ++i) {
        if (ctl::IsPasswordAddress(static_cast<uint8_t>(first + i)))
            (*hidden)[at + static_cast<size_t>(i)] = true;
    }
}

std::vector<bool> HiddenFrameBytes(int nIndex, int nUser, int nOffset, size_t dataAt, int length)
{
    std::vector<bool> hidden(ctl::kFrameLength, false);
    MarkPasswordBytes(&hidden, dataAt, nIndex, nUser, nOffset, length);
    // The checksum would give away the sum of the hidden bytes.
    if (std::find(hidden.begin(), hidden.end(), true) != hidden.end())
        hidden[ctl::kChecksumAt] = true;
    return hidden;
}

void LogHexHiding(const char* title, const uint8_t* data, int length, const std::vector<bool>& hidden)
{
    if (std::find(hidden.begin(), hidden.end(), true) == hidden.end()) {
        ORV_LOG_HEX(LOG_DEBUG, title, data, length);
        return;
    }
    static const char kDigits[] = "0123456789abcdef";
    const size_t n = static_cast<size_t>(std::max(length, 0));
    std::string text(title);
    for (size_t i = 0; i < n; ++i) {
        // The facility's layout: a line feed before every 16 bytes once a dump is longer than that.
        if (n > 16 && i % 16 == 0)
            text += '\n';
        if (i < hidden.size() && hidden[i]) {
            text += "** ";
        } else {
            text += kDigits[data[i] >> 4];
            text += kDigits[data[i] & 0x0f];
            text += ' ';
        }
    }
    ORV_LOG_STR(LOG_DEBUG, text);
}

} // namespace orv
