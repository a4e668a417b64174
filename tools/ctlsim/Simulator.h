#pragma once
// The controller simulator: a pseudo-terminal whose slave is linked at a
// chosen path, answering 9-byte frames as the environment controller does.
// Used by the tests, the benchmarks and the demo in place of the hardware.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace ctlsim {

struct Options {
    std::string linkPath;   // symlink created to the pty slave (replaced if it exists)
    bool paced = false;     // real 4800-baud timing: 18.75 ms per 9-byte frame each way
    bool drift = false;     // readings change slowly over time
};

enum class Fault {
    None,
    BadChecksum,   // answer with a wrong checksum
    ShortAnswer,   // answer 5 bytes, then silence
    Silent,        // no answer at all
    BadProbe,      // identification probe answered wrongly (19 91 with a bad checksum)
    NoAck,         // writes answered with 55 instead of AA
    StrayByte,     // one extra byte after a whole answer, as line noise leaves
};

struct Stats {
    uint64_t requests = 0;         // well-formed 9-byte requests received
    uint64_t probes = 0;           // identification probes among them
    uint64_t writes = 0;           // register and user-table writes among them
    uint64_t badRequests = 0;      // requests with a wrong checksum (not answered)
    uint64_t overlaps = 0;         // a request began before the previous answer was fully sent
};

class Simulator {
public:
    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    bool Start(const Options& options, std::string* error);
    void Stop();
    bool Running() const;

    // One control command, as typed on stdin or sent to the control socket;
    // returns the reply line without its line feed ("ok", "err ...", or a value).
    std::string Command(const std::string& line);

    uint8_t Register(uint8_t address) const;
    void SetRegister(uint8_t address, uint8_t value);
    std::array<uint8_t, 16> UserRecord(int user) const;
    void SetUserRecord(int user, const std::array<uint8_t, 16>& record);
    // The next `count` answers (of any kind but the probe, except for BadProbe) carry the fault.
    void InjectFault(Fault fault, int count = 1);
    void SetPaced(bool paced);
    Stats GetStats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace ctlsim
