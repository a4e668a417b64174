#pragma once
// Prometheus series made from the service's own metrics textfiles, for
// `promtool test rules`: what a Prometheus scraping a room's node_exporter
// once a minute would have stored while the room went through some states.
// Header-only: the monitoring bench uses it too.
//
// A room's history is a list of segments, each one textfile served for some
// minutes. In a Live segment the service keeps polling in that state, so the
// last good poll time moves on with the clock (each scrape sees it as old as
// it was when the file was taken); in a Frozen segment the file stays as it
// is (service stopped, or the controller gone and no good round any more);
// an Unreachable segment has no file at all (the PC's node_exporter does not
// answer, so Prometheus records up 0 and the room's series go stale).
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace orvtest {

struct PromSample {
    std::string name;
    std::string labels; // as in the file, without the braces ("" for none)
    std::string value;
};

// The samples of an exposition text (comments and blank lines skipped).
inline std::vector<PromSample> ParseSamples(const std::string& text)
{
    std::vector<PromSample> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty() || line[0] == '#')
            continue;
        PromSample s;
        const size_t brace = line.find('{');
        const size_t space = line.rfind(' ');
        if (space == std::string::npos)
            continue;
        if (brace != std::string::npos && brace < space) {
            const size_t close = line.rfind('}', space);
            s.name = line.substr(0, brace);
            s.labels = line.substr(brace + 1, close - brace - 1);
        } else {
            s.name = line.substr(0, space);
        }
        s.value = line.substr(space + 1);
        out.push_back(s);
    }
    return out;
}

// The metric names the text declares (its TYPE lines), samples or not.
inline std::set<std::string> MetricFamilies(const std::string& text)
{
    std::set<std::string> names;
    const std::string mark = "# TYPE ";
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
        const size_t from = at + mark.size();
        names.insert(text.substr(from, text.find(' ', from) - from));
    }
    return names;
}

// One textfile as the service wrote it, and how old its last good poll was
// when it was taken (seconds).
struct Snapshot {
    std::string text;
    long long ageSeconds = 0;
};

struct Segment {
    enum Kind { Live, Frozen, Unreachable };
    const Snapshot* file = nullptr; // unused for Unreachable
    int minutes = 0;
    Kind kind = Live;
};

inline constexpr const char* kLastPollMetric = "orvelle_last_poll_timestamp_seconds";

// The input_series entries (YAML, indented for a test's list) of one room
// whose scrape target carries targetLabels (e.g. instance="pc1:9100",...),
// one sample a minute from test time 0.
inline std::string InputSeries(const std::vector<Segment>& history, const std::string& targetLabels)
{
    int total = 0;
    for (const Segment& s : history)
        total += s.minutes;
    // Series key -> its value at each minute ("" where the file has none).
    std::map<std::string, std::vector<std::string>> series;
    auto cell = [&](const std::string& key) -> std::vector<std::string>& {
        auto it = series.find(key);
        if (it == series.end())
            it = series.emplace(key, std::vector<std::string>(static_cast<size_t>(total))).first;
        return it->second;
    };
    std::vector<std::string>& up = cell("up{" + targetLabels + "}");
    int minute = 0;
    for (const Segment& seg : history) {
        const int start = minute;
        for (int m = 0; m < seg.minutes; ++m, ++minute) {
            up[static_cast<size_t>(minute)] = seg.kind == Segment::Unreachable ? "0" : "1";
            if (seg.kind == Segment::Unreachable)
                continue;
            for (const PromSample& s : ParseSamples(seg.file->text)) {
                const std::string key =
                    s.name + "{" + (s.labels.empty() ? "" : s.labels + ",") + targetLabels + "}";
                std::string value = s.value;
                if (s.name == kLastPollMetric) {
                    const long long seen = (seg.kind == Segment::Live ? minute : start) * 60LL;
                    value = std::to_string(seen - seg.file->ageSeconds);
                }
                cell(key)[static_cast<size_t>(minute)] = value;
            }
        }
    }
    std::string yaml;
    for (const auto& [key, values] : series) {
        std::string quoted;
        for (char c : key)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        std::string list;
        bool seen = false;
        for (const std::string& v : values) {
            // A series that leaves the scrape is marked stale, as Prometheus does.
            const std::string word = !v.empty() ? v : seen ? "stale" : "_";
            seen = !v.empty() || (seen && word != "stale");
            list += (list.empty() ? "" : " ") + word;
        }
        yaml += "      - series: '" + quoted + "'\n        values: '" + list + "'\n";
    }
    return yaml;
}

} // namespace orvtest
