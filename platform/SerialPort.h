#pragma once
// A serial port opened the way a Win32 program opens a COM port, on termios:
// one opener at a time (an advisory lock), raw 8N1 at a chosen baud rate, DTR and RTS dropped, and
// reads and writes bounded by Windows-style total time-outs
// (per-byte multiplier x bytes asked + constant), done with poll() so a read
// returns as soon as all bytes asked for are in.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

struct SerialTimeouts {
    int readTotalMultiplierMs = 0;
    int readTotalConstantMs = 0;
    int writeTotalMultiplierMs = 0;
    int writeTotalConstantMs = 0;
};

class CSerialPort {
public:
    CSerialPort() = default;
    ~CSerialPort();
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    // Each step mirrors one step of opening a COM port and fails on its own,
    // leaving the system error number in LastError().
    bool Open(const std::string& devicePath);           // read/write, locked, existing only
    bool SetupQueues(size_t inBytes, size_t outBytes);   // kept for the caller's sequence
    bool Purge();                                        // drop both directions
    bool DiscardInput();                                 // drop what waits to be read
    bool SetLine8N1(int baud);                           // raw, no flow control, DTR/RTS off
    bool SetTimeouts(const SerialTimeouts& timeouts);
    SerialTimeouts GetTimeouts() const { return m_timeouts; }

    // One write or read call: transfers up to length bytes within the total
    // time-out and reports how many moved. A time-out is not a failure (it
    // returns true with fewer bytes); a system error is.
    bool Write(const uint8_t* data, size_t length, size_t* written);
    bool Read(uint8_t* data, size_t length, size_t* read);

    // Closes (and so unlocks). Safe to call when closed.
    void Close();
    bool IsOpen() const { return m_fd >= 0; }
    int LastError() const { return m_nLastError; }

private:
    bool Flush(int queues);

    std::atomic<int> m_fd{-1}; // checked by threads that do not hold the port lock
    int m_nLastError = 0;
    SerialTimeouts m_timeouts;
};

} // namespace platform
