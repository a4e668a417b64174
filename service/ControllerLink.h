#pragma once
// The state of the serial link to the controller, owned by the service
// object. The service thread uses it alone while Run searches for the
// controller; afterwards the poll thread and every request thread share it:
// m_csCom is held for one whole exchange, m_csFindCom for one search, and a
// search holds both, so no exchange writes into a probe.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/SerialPort.h"

namespace orv {

struct ControllerLink {
    platform::CSerialPort m_hCom;  // closed while the controller is lost
    std::string m_strComName = "COM1"; // the port being probed or in use
    std::mutex m_csCom;            // one exchange at a time on the line
    std::mutex m_csFindCom;        // one search for the controller at a time
    // The error each port last failed to open with, under m_csFindCom: a
    // search that keeps failing logs each port's failure once, not every pass.
    std::map<std::string, int> m_mapOpenErrors;
    // Since the service started, for the metrics.
    std::atomic<uint64_t> m_nFailedExchanges{0}; // exchanges that got no valid answer
    std::atomic<uint64_t> m_nRediscoveries{0};   // the lost controller found again
};

} // namespace orv
