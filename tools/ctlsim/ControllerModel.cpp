// The simulated controller's registers and user table, and its answer to each frame.
#include "ControllerModel.h"

#include <cstring>

namespace ctlsim {

namespace {

// What the stray-byte fault appends after an answer.
constexpr uint8_t kStrayByte = 0x5A;

} // namespace

// The sum wraps to one byte: eight bytes of FF add up to 0x7F8 and give F8. The probe 91 19
// followed by zeros gives AA, and so does its answer 19 91, because the order of the bytes does
// not matter.
uint8_t Checksum(const uint8_t* frame)
{
    unsigned sum = 0;
    for (size_t i = 0; i < 8; ++i)
        sum += frame[i];
    return static_cast<uint8_t>(sum);
}

ControllerModel::ControllerModel()
{
    Reset();
}

void ControllerModel::Reset()
{
    m_regs.fill(0);
    // FF marks unwritten user bytes. UserRecord returns the same pattern for a number outside the
    // table, so a caller cannot tell the two apart.
    m_users.fill(0xFF);
    m_regs[0x78] = 55;  // humidity %
    m_regs[0x68] = 24;  // main temperature
    m_regs[0x3C] = 18;  // refrigerant, whole degrees
    // Whole degrees and sixteenths make one reading: 18 and 4 stand for 18.25 degrees, and the
    // auxiliary pair below, 22 and 8, for 22.5.
    m_regs[0x6B] = 4;   // refrigerant, sixteenths
    m_regs[0x7A] = 22;  // auxiliary, whole degrees
    m_regs[0x7B] = 8;   // auxiliary, sixteenths
    m_regs[0x3F] = 3;   // watchdog count
    m_regs[0x4B] = 0;   // call status
    m_regs[0x6D] = 25;  // room set temperature
    // The same 25 with one decimal digit in each half of the byte; 0x7D and 0x7E pair 60 with 0x60
    // likewise. A write to one address of a pair does not update the other.
    m_regs[0x6E] = 0x25;
    m_regs[0x7D] = 60;  // humidity limit
    m_regs[0x7E] = 0x60;
    m_regs[0x3B] = 30;  // outdoor unit
    m_regs[0x26] = 0x10; // mains present
    m_regs[0x25] = 0x00; // door closed
    m_regs[0x22] = 0x00; // no alarm
    // User 0, the administrator: password 123456, telephone 13800138000.
    static const uint8_t admin[10] = {0x12, 0x34, 0x56, 0x13, 0x80, 0x01, 0x38, 0x00, 0x0F, 0x00};
    // Only ten of the record's sixteen bytes are set; the last six keep the FF of the fill above.
    std::memcpy(m_users.data(), admin, sizeof admin);
    m_status = 0;
}

// A new fault replaces the pending one together with its remaining count; faults are not queued.
void ControllerModel::SetFault(Fault f, int count)
{
    std::lock_guard<std::mutex> lock(m_mu);
    if (f == Fault::None || count <= 0) {
        m_fault = Fault::None;
        m_faultCount = 0;
        return;
    }
    m_fault = f;
    m_faultCount = count;
}

// Runs once for each request with a good checksum. A request the fault does not match leaves the
// count alone: with NoAck and a count of 2, the sequence read, write, probe, write spends it on
// the two writes and then clears it.
Fault ControllerModel::TakeFault(bool isProbe, bool isWrite)
{
    if (m_fault == Fault::None || m_faultCount <= 0)
        return Fault::None;
    bool matches;
    switch (m_fault) {
    case Fault::BadProbe: matches = isProbe; break;
    case Fault::NoAck: matches = isWrite; break;
    // The remaining faults spare the probe, but hit reads, writes and unknown requests alike.
    default: matches = !isProbe; break;
    }
    if (!matches)
        return Fault::None;
    // Copied first, because using up the last count resets m_fault.
    Fault f = m_fault;
    if (--m_faultCount <= 0) {
        m_fault = Fault::None;
        m_faultCount = 0;
    }
    return f;
}

size_t ControllerModel::Answer(const uint8_t* req, uint8_t* ans)
{
    std::lock_guard<std::mutex> lock(m_mu);
    // Checked before anything else, so a damaged frame adds only to badRequests and uses up no
    // fault.
    if (Checksum(req) != req[8]) {
        ++m_stats.badRequests;
        return 0;
    }
    return AnswerRequest(req, ans);
}

size_t ControllerModel::AnswerRequest(const uint8_t* req, uint8_t* ans)
{
    // The caller's buffer arrives uninitialised, and the checksum covers all eight leading bytes,
    // including those a branch below leaves unset.
    std::memset(ans, 0, kFrame);
    const uint8_t kind = req[0], code = req[1], addr = req[2];
    const bool isProbe = kind == 0x91 && code == 0x19;
    // The low digit of a write code is its byte count, 1 to 4, which keeps the data within request
    // bytes 4 to 7, ahead of the checksum in byte 8.
    const bool regWrite = kind == 0x92 && code >= 0x51 && code <= 0x54;
    const bool userWrite = kind == 0x8F && code >= 0x01 && code <= 0x04;
    const bool isWrite = regWrite || userWrite;

    ++m_stats.requests;
    if (isProbe)
        ++m_stats.probes;
    if (isWrite)
        ++m_stats.writes;
    // Taken after the counters, so requests that are then silenced or refused are still counted.
    const Fault f = TakeFault(isProbe, isWrite);
    // Returns before the write branch, so a silenced write changes nothing. With BadChecksum,
    // ShortAnswer or StrayByte the write does take effect and only its answer is spoilt.
    if (f == Fault::Silent)
        return 0;

    if (isProbe) {
        ans[0] = 0x19;
        ans[1] = 0x91;
    } else if (kind == 0x92 && code >= 0xA1 && code <= 0xA8) {
        // Code A3 reads three registers. The cast wraps the address at 256, so A3 at address FE
        // reads FE, FF and 00.
        for (int i = 0; i < code - 0xA0; ++i)
            ans[i] = m_regs[static_cast<uint8_t>(addr + i)];
    } else if (kind == 0x8F && code >= 0x81 && code <= 0x88) {
        // The user table is addressed as flat bytes, sixteen to a user: code 88 at address 0x10
        // reads the first half of user 1's record.
        for (int i = 0; i < code - 0x80; ++i)
            ans[i] = m_users[static_cast<uint8_t>(addr + i)];
    } else if (isWrite) {
        if (f == Fault::NoAck) {
            // A refused write changes nothing.
            ans[0] = 0x55;
        } else {
            const int n = regWrite ? code - 0x50 : code;
            auto& area = regWrite ? m_regs : m_users;
            for (int i = 0; i < n; ++i)
                area[static_cast<uint8_t>(addr + i)] = req[4 + i];
            ans[0] = 0xAA;
        }
    } else if (kind == 0x9A) {
        ans[2] = m_status;
    }
    // Anything else is answered all zero: the controller ignores it.

    ans[8] = Checksum(ans);
    // Adding one always makes the checksum wrong, even when FF wraps to 00. A probe answer's AA
    // goes out as AB.
    if (f == Fault::BadChecksum || f == Fault::BadProbe)
        ans[8] = static_cast<uint8_t>(ans[8] + 1);
    if (f == Fault::StrayByte) {
        // This is the tenth byte, the reason ans needs room for kFrame + 1. The nine bytes before
        // it remain a valid frame.
        ans[kFrame] = kStrayByte;
        return kFrame + 1;
    }
    return f == Fault::ShortAnswer ? 5 : kFrame;
}

void ControllerModel::Drift()
{
    std::lock_guard<std::mutex> lock(m_mu);
    // The line's drift timer fires whether drift is on or not; this test is what switches the walk
    // off.
    if (!m_drift)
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
        // Read as signed, so FE counts as -2 and is raised to the lower bound. A value set far
        // outside its range returns in one step: an outdoor reading of 60 becomes 40.
        int v = static_cast<int8_t>(m_regs[b.addr]) + step(m_rng);
        if (v < b.lo)
            v = b.lo;
        if (v > b.hi)
            v = b.hi;
        m_regs[b.addr] = static_cast<uint8_t>(v);
    }
}

void ControllerModel::CountOverlap()
{
    std::lock_guard<std::mutex> lock(m_mu);
    ++m_stats.overlaps;
}

uint8_t ControllerModel::Register(uint8_t address) const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_regs[address];
}

void ControllerModel::SetRegister(uint8_t address, uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_regs[address] = value;
}

UserBytes ControllerModel::UserRecord(int user) const
{
    UserBytes record;
    record.fill(0xFF);
    if (user < 0 || user >= kUsers)
        return record;
    std::lock_guard<std::mutex> lock(m_mu);
    std::memcpy(record.data(), m_users.data() + kUserRecord * static_cast<size_t>(user), kUserRecord);
    return record;
}

void ControllerModel::SetUserRecord(int user, const UserBytes& record)
{
    // No lock here: SetUserBytes takes it, and locking the same std::mutex twice on one thread is
    // not allowed.
    SetUserBytes(user, 0, record.data(), kUserRecord);
}

void ControllerModel::SetUserBytes(int user, size_t offset, const uint8_t* bytes, size_t count)
{
    // offset is tested first, so the subtraction cannot wrap. At offset 12 a count of 4 fits,
    // while 5 writes nothing at all.
    if (user < 0 || user >= kUsers || offset > kUserRecord || count > kUserRecord - offset)
        return;
    std::lock_guard<std::mutex> lock(m_mu);
    std::memcpy(m_users.data() + kUserRecord * static_cast<size_t>(user) + offset, bytes, count);
}

void ControllerModel::SetStatus(uint8_t value)
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_status = value;
}

bool ControllerModel::Paced() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_paced;
}

void ControllerModel::SetPaced(bool paced)
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_paced = paced;
}

void ControllerModel::SetDrift(bool drift)
{
    std::lock_guard<std::mutex> lock(m_mu);
    m_drift = drift;
}

Stats ControllerModel::GetStats() const
{
    std::lock_guard<std::mutex> lock(m_mu);
    return m_stats;
}

} // namespace ctlsim
