#pragma once
// The state of the serial link to the controller, owned by the service
// object. The service thread uses it alone while Run searches for the
// controller; afterwards the poll thread and every request thread share it:
// the line is held for one whole exchange, the search for one search, and a
// search holds both (search first), so no exchange writes into a probe.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/SerialPort.h"

namespace orv {

class ControllerLink {
public:
    // The port itself: closed while the controller is lost.
    platform::CSerialPort& Port() { return m_hCom; }
    const platform::CSerialPort& Port() const { return m_hCom; }
    // The port being probed or in use; set by a search, which a request
    // thread may run while the poll thread reports the name: its own lock,
    // held only for the copy, never for the search.
    std::string PortName() const
    {
        std::lock_guard<std::mutex> lock(m_csComName);
        return m_strComName;
    }
    void SetPortName(const std::string& name)
    {
        std::lock_guard<std::mutex> lock(m_csComName);
        m_strComName = name;
    }

    // One exchange at a time on the line.
    [[nodiscard]] std::unique_lock<std::mutex> HoldLine() { return std::unique_lock<std::mutex>(m_csCom); }
    // One search for the controller at a time; taken before the line.
    [[nodiscard]] std::unique_lock<std::mutex> HoldSearch() { return std::unique_lock<std::mutex>(m_csFindCom); }

    // Under the search: whether a port failed to open with an error it did
    // not fail with last time (a search that keeps failing logs each port's
    // failure once, not every pass); remembers the error.
    bool NoteOpenError(const std::string& port, int error)
    {
        auto known = m_mapOpenErrors.find(port);
        if (known != m_mapOpenErrors.end() && known->second == error)
            return false;
        m_mapOpenErrors[port] = error;
        return true;
    }
    // Under the search, once the controller answered: the next search, after
    // a loss, tells its failures again.
    void ForgetOpenErrors() { m_mapOpenErrors.clear(); }

    // Since the service started, for the metrics.
    void CountFailedExchange() { ++m_nFailedExchanges; }
    void CountRediscovery() { ++m_nRediscoveries; }
    uint64_t FailedExchanges() const { return m_nFailedExchanges; }
    uint64_t Rediscoveries() const { return m_nRediscoveries; }

private:
    platform::CSerialPort m_hCom;
    mutable std::mutex m_csComName;
    std::string m_strComName = "COM1"; // under m_csComName
    std::mutex m_csCom;
    std::mutex m_csFindCom;
    std::map<std::string, int> m_mapOpenErrors; // under m_csFindCom
    std::atomic<uint64_t> m_nFailedExchanges{0}; // exchanges that got no valid answer
    std::atomic<uint64_t> m_nRediscoveries{0};   // the lost controller found again
};

} // namespace orv
