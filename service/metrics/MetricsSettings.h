#pragma once
// Where the metrics textfile goes and the site's temperature limit it
// carries: [Metrics] of the configuration, read with the service's other
// settings (ServiceSettings).
#include <optional>
#include <string>

namespace orv {

struct MetricsSettings {
    std::string strTextfile; // empty: off
    // The cabinet temperature above which the site wants an alert (℃), for
    // the alert rules to compare with; none: no limit in the file.
    std::optional<double> dTemperatureLimit = std::nullopt;
    std::string strBadTemperatureLimit = {}; // a temperaturelimit= that is no temperature, to be logged
};

} // namespace orv
