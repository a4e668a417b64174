#include "service/ControllerStatus.h"

#include "platform/ServiceHost.h"

namespace orv {

namespace {
// A machine with many ports names the first few; the count tells the rest.
constexpr size_t kPortsNamed = 4;
} // namespace

std::string SearchingStatusText(const std::vector<std::string>& ports)
{
    if (ports.empty())
        return "searching for the controller: no serial port to try";
    std::string text = "searching for the controller on ";
    for (size_t i = 0; i < ports.size() && i < kPortsNamed; ++i)
        text += (i == 0 ? "" : ", ") + ports[i];
    if (ports.size() > kPortsNamed)
        text += " and " + std::to_string(ports.size() - kPortsNamed) + " more";
    return text + " ...";
}

std::string PollingStatusText(const std::string& port, int minutes)
{
    const std::string period = minutes <= 0 ? "continuously" : "every " + std::to_string(minutes) + " min";
    return "controller on " + port + ", polling " + period;
}

std::string LostStatusText(std::time_t since)
{
    struct tm local = {};
    char clock[16] = "??:??:??";
    if (::localtime_r(&since, &local) != nullptr)
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    return std::string("controller lost at ") + clock + ", searching";
}

void CControllerStatus::Searching(const std::vector<std::string>& ports)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Send(SearchingStatusText(ports));
}

void CControllerStatus::Polling(const std::string& port, int minutes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bLost = false;
    Send(PollingStatusText(port, minutes));
}

void CControllerStatus::RoundFailed(std::time_t now)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_bLost)
        return;
    m_bLost = true;
    Send(LostStatusText(now));
}

void CControllerStatus::Send(const std::string& text)
{
    if (text == m_strLast)
        return;
    m_strLast = text;
    platform::NotifySystemd("STATUS=" + text);
}

} // namespace orv
