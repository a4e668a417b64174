#pragma once
// What the operator request tests share: the controller's read addresses,
// masked passwords, result codes, a snapshot of everything a request could
// change, log lines and raw message heads.
#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/msg/Messages.h"
#include "platform/CodePage.h"
#include "tests/support/LogFiles.h"
#include "tools/ctlsim/Simulator.h"

namespace requesttest {

namespace msg = orv::msg;

// Address of each readable operation index in the controller.
inline const std::map<uint32_t, uint8_t> kReadAddress = {
    {0, 0x78}, {2, 0x68}, {4, 0x3C}, {7, 0x7A}, {8, 0x7B}, {10, 0x3F}, {11, 0x4B},
    {12, 0x6D}, {13, 0x7D}, {14, 0x3B}, {15, 0x26}, {16, 0x25},
};

inline std::string G(const char* utf8)
{
    return platform::Utf8ToGbk(utf8);
}

inline std::array<uint8_t, 3> Masked(const char* password, uint8_t mask)
{
    std::array<uint8_t, 3> p = msg::PackPassword(password);
    msg::ApplyMask(p.data(), p.size(), mask);
    return p;
}

inline uint32_t Result(const std::vector<uint8_t>& reply)
{
    uint32_t result = 0xFFFFFFFF;
    msg::ReadResult(reply.data(), reply.size(), &result);
    return result;
}

// Everything a request could change on the controller.
struct ControllerState {
    std::array<uint8_t, 256> regs;
    std::array<std::array<uint8_t, 16>, 10> users;
    bool operator==(const ControllerState&) const = default;
};

inline ControllerState Snapshot(const ctlsim::Simulator& sim)
{
    ControllerState s;
    for (int a = 0; a < 256; ++a)
        s.regs[a] = sim.Register(static_cast<uint8_t>(a));
    for (int u = 0; u < 10; ++u)
        s.users[u] = sim.UserRecord(u);
    return s;
}

// The whole log line that holds a text, once the log writer has put it in a
// file of the service's log folder; empty when it does not show up in time.
inline std::string LogLineWith(const std::string& folder, const std::string& text, int timeoutMs = 5000)
{
    if (!orvtest::WaitForLogText(folder, text, timeoutMs))
        return std::string();
    const std::vector<std::string> lines = orvtest::LogLinesWith(orvtest::LogText(folder), text);
    return lines.empty() ? std::string() : lines.front();
}

// A message cut or padded to a length, its length field saying so.
inline std::vector<uint8_t> WithLength(std::vector<uint8_t> m, size_t length)
{
    m.resize(length);
    msg::PutBe32(m.data(), static_cast<uint32_t>(length));
    return m;
}

// A bare message head: length field and type, nothing after them.
inline std::vector<uint8_t> Head(uint32_t length, uint32_t type)
{
    std::vector<uint8_t> m(8, 0);
    msg::PutBe32(m.data(), length);
    msg::PutBe32(m.data() + 4, type);
    return m;
}

} // namespace requesttest
