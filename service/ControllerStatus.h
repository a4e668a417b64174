#pragma once
// The service's state as `systemctl status` shows it (the notify protocol's
// STATUS= line): searching for the controller, polling it, or lost. Sent
// only when the text changes, so a long search or a controller that stays
// lost sends one line, not one per pass.
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace orv {

std::string SearchingStatusText(const std::vector<std::string>& ports);
std::string PollingStatusText(const std::string& port, int minutes);
std::string LostStatusText(std::time_t since);

class CControllerStatus {
public:
    void Searching(const std::vector<std::string>& ports);
    void Polling(const std::string& port, int minutes);
    // A round without the controller; the first one after polling names its time.
    void RoundFailed(std::time_t now);

private:
    void Send(const std::string& text);

    std::mutex m_mutex;
    std::string m_strLast;
    bool m_bLost = false;
};

} // namespace orv
