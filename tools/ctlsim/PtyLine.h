#pragma once
// The pseudo-terminal the service opens as its serial port: its link, and the
// thread that reads requests, answers through the model and writes on time.
#include "LineTiming.h"
#include "Simulator.h"

#include <atomic>
#include <string>
#include <thread>

namespace ctlsim {

class PtyLine {
public:
    explicit PtyLine(ControllerModel& model) : m_model(model), m_timing(model) {}
    ~PtyLine() { Stop(); }
    PtyLine(const PtyLine&) = delete;
    PtyLine& operator=(const PtyLine&) = delete;

    bool Start(const Options& options, std::string* error);
    // Ends the thread and removes the link (while it still names our slave).
    void Stop();
    bool Running() const { return m_running; }

private:
    bool Open(const std::string& linkPath, std::string* error);
    void CloseAll();
    void Serve();
    void ArmTimer();
    void Flush();

    ControllerModel& m_model;
    LineTiming m_timing; // serving thread only, but for Start and Stop
    int m_master = -1;
    int m_slave = -1;
    int m_wake = -1;
    int m_timer = -1;
    int m_driftTimer = -1;
    std::string m_link;
    std::string m_slaveName;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_stop{false};
};

} // namespace ctlsim
