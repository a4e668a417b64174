// The simulated controller's registers and user table, and its answer to each frame.
#include "ControllerModel.h"

#include <cstring>

namespace ctlsim {

namespace {

// What the stray-byte fault appends after an answer.
constexpr uint8_t kStrayByte = 0x5A;

} // namespace

uint8_t Checksum(const uint8_t* frame)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 8; ++i)
        sum += frame[i];
    return static_cast<uint8_t>(sum);
}

void ControllerModel::Reset()
{
    regs.fill(0);
    users.fill(0xFF);
    regs[0x78] = 55;  // humidity %
    regs[0x68] = 24;  // main temperature
    regs[0x3C] = 18;  // refrigerant, whole degrees
    regs[0x6B] = 4;   // refrigerant, sixteenths
    regs[0x7A] = 22;  // auxiliary, whole degrees
    regs[0x7B] = 8;   // auxiliary, sixteenths
    regs[0x3F] = 3;   // watchdog count
    regs[0x4B] = 0;   // call status
    regs[0x6D] = 25;  // room set temperature
    regs[0x6E] = 0x25;
    regs[0x7D] = 60;  // humidity limit
    regs[0x7E] = 0x60;
    regs[0x3B] = 30;  // outdoor unit
    regs[0x26] = 0x10; // mains present
    regs[0x25] = 0x00; // door closed
    regs[0x22] = 0x00; // no alarm
    // User 0, the administrator: password 123456, telephone 13800138000.
    static const uint8_t admin[10] = {0x12, 0x34, 0x56, 0x13, 0x80, 0x01, 0x38, 0x00, 0x0F, 0x00};
    std::memcpy(users.data(), admin, sizeof admin);
    status = 0;
}

void ControllerModel::SetFault(Fault f, int count)
{
    if (f == Fault::None || count <= 0) {
        fault = Fault::None;
        faultCount = 0;
        return;
    }
    fault = f;
    faultCount = count;
}

Fault ControllerModel::TakeFault(bool isProbe, bool isWrite)
{
    if (fault == Fault::None || faultCount <= 0)
        return Fault::None;
    bool matches;
    switch (fault) {
    case Fault::BadProbe: matches = isProbe; break;
    case Fault::NoAck: matches = isWrite; break;
    default: matches = !isProbe; break;
    }
    if (!matches)
        return Fault::None;
    Fault f = fault;
    if (--faultCount <= 0) {
        fault = Fault::None;
        faultCount = 0;
    }
    return f;
}

size_t ControllerModel::Answer(const uint8_t* req, uint8_t* ans)
{
    std::memset(ans, 0, kFrame);
    const uint8_t kind = req[0], code = req[1], addr = req[2];
    const bool isProbe = kind == 0x91 && code == 0x19;
    const bool regWrite = kind == 0x92 && code >= 0x51 && code <= 0x54;
    const bool userWrite = kind == 0x8F && code >= 0x01 && code <= 0x04;
    const bool isWrite = regWrite || userWrite;

    ++stats.requests;
    if (isProbe)
        ++stats.probes;
    if (isWrite)
        ++stats.writes;
    const Fault f = TakeFault(isProbe, isWrite);
    if (f == Fault::Silent)
        return 0;

    if (isProbe) {
        ans[0] = 0x19;
        ans[1] = 0x91;
    } else if (kind == 0x92 && code >= 0xA1 && code <= 0xA8) {
        for (int i = 0; i < code - 0xA0; ++i)
            ans[i] = regs[static_cast<uint8_t>(addr + i)];
    } else if (kind == 0x8F && code >= 0x81 && code <= 0x88) {
        for (int i = 0; i < code - 0x80; ++i)
            ans[i] = users[static_cast<uint8_t>(addr + i)];
    } else if (isWrite) {
        if (f == Fault::NoAck) {
            // A refused write changes nothing.
            ans[0] = 0x55;
        } else {
            const int n = regWrite ? code - 0x50 : code;
            auto& area = regWrite ? regs : users;
            for (int i = 0; i < n; ++i)
                area[static_cast<uint8_t>(addr + i)] = req[4 + i];
            ans[0] = 0xAA;
        }
    } else if (kind == 0x9A) {
        ans[2] = status;
    }
    // Anything else is answered all zero: the controller ignores it.

    ans[8] = Checksum(ans);
    if (f == Fault::BadChecksum || f == Fault::BadProbe)
        ans[8] = static_cast<uint8_t>(ans[8] + 1);
    if (f == Fault::StrayByte) {
        ans[kFrame] = kStrayByte;
        return kFrame + 1;
    }
    return f == Fault::ShortAnswer ? 5 : kFrame;
}

void ControllerModel::Drift()
{
    if (!drift)
        return;
    struct Bound {
        uint8_t addr;
        int lo, hi;
    };
    static const Bound bounds[] = {
        {0x78, 30, 80}, // humidity
        {0x68, 15, 35}, // main temperature
        {0x3C, 5, 30},  // refrigerant
        {0x7A, 15, 35}, // auxiliary
        {0x3B, 10, 40}, // outdoor unit
    };
    std::uniform_int_distribution<int> step(-1, 1);
    for (const Bound& b : bounds) {
        int v = static_cast<int8_t>(regs[b.addr]) + step(rng);
        if (v < b.lo)
            v = b.lo;
        if (v > b.hi)
            v = b.hi;
        regs[b.addr] = static_cast<uint8_t>(v);
    }
}

} // namespace ctlsim
