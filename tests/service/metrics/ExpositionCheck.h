/*
 * Parses a metrics text and collects what is wrong with it as readable messages instead of
 * stopping at the first fault. The constructor does all the work: it checks the encoding and the
 * final line feed, passes each line to the comment or the sample parser, and then runs the lint
 * rules over the families found. The parsers share sets of the names already typed, helped,
 * sampled and finished, and so can judge order and duplicates across lines. CheckExposition wraps
 * this in one call, and an empty result means that no problem was found.
 */
#pragma once
// A strict check of the Prometheus text exposition format (version 0.0.4) as
// node_exporter's textfile collector reads it, with the lint rules of
// `promtool check metrics` that apply to gauges and counters. The problems
// found, one text each; none for a sound file.
#include <cctype>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace metricstest {

inline bool ValidUtf8(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The top bits of the first byte give the length of the sequence: E6 starts with 1110, so
        // 3 bytes. A continuation byte in first place gives 0 and is refused.
        size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        // This check has to come before the loop below, which reads up to s[i + n - 1].
        if (n == 0 || i + n > s.size())
            return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2)
                return false;
        i += n;
    }
    return true;
}

inline bool IsMetricName(const std::string& n)
{
    // The casts matter: isalpha and isalnum are undefined for negative values, which a plain char
    // can hold for bytes from 80 up.
    if (n.empty() || !(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_' || n[0] == ':'))
        return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':'))
            return false;
    return true;
}

inline bool IsLabelName(const std::string& n)
{
    // Unlike a metric name, a label name takes no colon, and a leading "__" is reserved.
    if (n.empty() || !(std::isalpha(static_cast<unsigned char>(n[0])) || n[0] == '_') || n.rfind("__", 0) == 0)
        return false;
    for (char c : n)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
            return false;
    return true;
}

inline bool IsFloat(const std::string& v)
{
    // The special values are settled first, because the letter test at the end would refuse them.
    if (v == "NaN" || v == "+Inf" || v == "-Inf" || v == "Inf")
        return true;
    // For an empty text strtod stops where it began, which is also the end, so it would pass as a
    // number.
    if (v.empty())
        return false;
    char* end = nullptr;
    std::strtod(v.c_str(), &end);
    // strtod takes hex and "inf"/"nan" spellings that the format does not.
    return end == v.c_str() + v.size() && v.find_first_of("xXiInN") == std::string::npos;
}

// Reads an exposition line by line; Problems() after the last line.
class ExpositionReader {
public:
    explicit ExpositionReader(const std::string& text)
    {
        if (!ValidUtf8(text))
            m_problems.push_back("not UTF-8");
        if (text.empty() || text.back() != '\n')
            m_problems.push_back("does not end with a line feed");
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            // A last line without a line feed is still parsed, so its own faults are reported
            // along with the missing end.
            if (nl == std::string::npos)
                nl = text.size();
            const std::string line = text.substr(at, nl - at);
            at = nl + 1;
            ++m_lineNo;
            // Empty lines are allowed, but they have already been counted, so the line numbers in
            // the messages stay right.
            if (line.empty())
                continue;
            if (line[0] == '#')
                Comment(line);
            else
                Sample(line);
        }
        // Lint needs the complete sets and can only run after the last line.
        Lint();
    }

    const std::vector<std::string>& Problems() const { return m_problems; }

private:
    void Problem(const std::string& what) { m_problems.push_back("line " + std::to_string(m_lineNo) + ": " + what); }

    // Keeps the lines of a family together. With lines of a, b and a again, the change to b marks
    // a as finished, and the return to a is reported.
    void EnterFamily(const std::string& name)
    {
        if (name == m_current)
            return;
        if (m_finished.count(name))
            Problem("lines of " + name + " are not together");
        if (!m_current.empty())
            m_finished.insert(m_current);
        m_current = name;
    }

    // # HELP and # TYPE; other comments are free text.
    void Comment(const std::string& line)
    {
        if (line.rfind("# HELP ", 0) != 0 && line.rfind("# TYPE ", 0) != 0)
            return;
        // Both prefixes are 7 characters long and differ at index 2, H or T; the name therefore
        // starts at index 7.
        const bool help = line[2] == 'H';
        const size_t sp = line.find(' ', 7);
        const std::string name = line.substr(7, sp == std::string::npos ? std::string::npos : sp - 7);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (!IsMetricName(name)) {
            Problem("bad metric name in comment: " + name);
            return;
        }
        EnterFamily(name);
        if (help) {
            if (!m_helped.insert(name).second)
                Problem("second HELP for " + name);
            // Only an escaped backslash and \n are allowed in HELP. After a good escape the second
            // character is skipped, so the second half of a double backslash is not taken for a
            // new escape.
            for (size_t i = 0; i < rest.size(); ++i)
                if (rest[i] == '\\' && (i + 1 >= rest.size() || (rest[i + 1] != '\\' && rest[i + 1] != 'n')))
                    Problem("bad escape in HELP of " + name);
                else if (rest[i] == '\\')
                    ++i;
            if (rest.empty())
                Problem("empty HELP for " + name);
        } else {
            static const std::set<std::string> kTypes = {"counter", "gauge", "histogram", "summary", "untyped"};
            if (!kTypes.count(rest))
                Problem("unknown type " + rest);
            if (m_types.count(name))
                Problem("second TYPE for " + name);
            // The type has to be known before the first sample of its family.
            if (m_sampled.count(name))
                Problem("TYPE after samples of " + name);
            // Stored even when the type is unknown, so that each sample below it does not add a
            // complaint about a missing TYPE.
            m_types[name] = rest;
        }
    }

    // {label="value",...} from line[i] = '{'; false when the set is broken (its problem told). *i ends past '}'.
    bool Labels(const std::string& line, size_t* at, std::string* labelSet)
    {
        // *at points to the brace. `labelSet` collects the pairs as text for the duplicate check
        // in Sample.
        size_t i = *at + 1;
        std::set<std::string> labelNames;
        while (i < line.size() && line[i] != '}') {
            size_t eq = line.find('=', i);
            if (eq == std::string::npos) {
                Problem("label without '='");
                break;
            }
            const std::string label = line.substr(i, eq - i);
            if (!IsLabelName(label))
                Problem("bad label name " + label);
            if (!labelNames.insert(label).second)
                Problem("label " + label + " twice");
            i = eq + 1;
            if (i >= line.size() || line[i] != '"') {
                Problem("label value not quoted");
                break;
            }
            ++i;
            std::string value;
            bool closed = false;
            // An escape is taken as two characters at once, so an escaped quote does not end the
            // value. It is kept undecoded, which is enough for comparing.
            while (i < line.size()) {
                if (line[i] == '\\') {
                    if (i + 1 >= line.size() || (line[i + 1] != '\\' && line[i + 1] != '"' && line[i + 1] != 'n'))
                        Problem("bad escape in label value");
                    value += line.substr(i, 2);
                    i += 2;
                } else if (line[i] == '"') {
                    closed = true;
                    ++i;
                    break;
                } else {
                    value += line[i++];
                }
            }
            if (!closed) {
                Problem("label value not closed");
                break;
            }
            *labelSet += label + "=" + value + ",";
            if (i < line.size() && line[i] == ',')
                ++i;
        }
        // A value that was never closed has used up the line, so it ends here with false and
        // Sample drops the line.
        if (i >= line.size() || line[i] != '}') {
            Problem("labels not closed");
            return false;
        }
        *at = i + 1;
        return true;
    }

    // name{labels} value [timestamp]
    void Sample(const std::string& line)
    {
        size_t i = 0;
        while (i < line.size() && line[i] != '{' && line[i] != ' ')
            ++i;
        const std::string name = line.substr(0, i);
        if (!IsMetricName(name)) {
            Problem("bad metric name " + name);
            return;
        }
        std::string labelSet;
        // Labels moves i past the closing brace, so the blank is expected at line[i] with or
        // without labels.
        if (i < line.size() && line[i] == '{' && !Labels(line, &i, &labelSet))
            return;
        if (i >= line.size() || line[i] != ' ') {
            Problem("no blank before the value");
            return;
        }
        const std::string rest = line.substr(i + 1);
        const size_t sp = rest.find(' ');
        const std::string value = rest.substr(0, sp);
        if (!IsFloat(value))
            Problem("bad value " + value);
        // Timestamps are whole numbers, so 12.5 is refused for its point.
        if (sp != std::string::npos) {
            const std::string ts = rest.substr(sp + 1);
            if (ts.empty() || ts.find_first_not_of("-0123456789") != std::string::npos)
                Problem("bad timestamp " + ts);
        }
        if (!m_types.count(name))
            Problem("sample of " + name + " without its TYPE");
        EnterFamily(name);
        m_sampled.insert(name);
        // The value is not part of the key: "a 1" and "a 2" are the same series given twice.
        if (!m_series.insert(name + "{" + labelSet + "}").second)
            Problem("series twice: " + name + "{" + labelSet + "}");
    }

    // The lint rules of promtool.
    void Lint()
    {
        for (const auto& [name, type] : m_types) {
            if (!m_helped.count(name))
                m_problems.push_back(name + ": no HELP");
            // The name must be longer than the suffix, so a bare "_total" does not count as ending
            // in it.
            const bool total = name.size() > 6 && name.compare(name.size() - 6, 6, "_total") == 0;
            if (type == "counter" && !total)
                m_problems.push_back(name + ": counter names end in _total");
            if (type != "counter" && total)
                m_problems.push_back(name + ": only counters end in _total");
            for (char c : name)
                if (std::isupper(static_cast<unsigned char>(c)))
                    m_problems.push_back(name + ": not snake_case");
            if (name.find(':') != std::string::npos)
                m_problems.push_back(name + ": ':' is for recording rules");
            auto endsWith = [&](const char* suffix) {
                const std::string s = suffix;
                return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
            };
            if (type != "histogram" && type != "summary" &&
                (endsWith("_count") || endsWith("_sum") || endsWith("_bucket")))
                m_problems.push_back(name + ": _count, _sum and _bucket belong to histograms and summaries");
            // Searched for anywhere in the name, not only at its end.
            for (const char* typeWord : {"_counter", "_gauge", "_histogram", "_summary", "_untyped"})
                if (name.find(typeWord) != std::string::npos)
                    m_problems.push_back(name + ": the type is not part of the name");
        }
    }

    std::vector<std::string> m_problems;
    std::map<std::string, std::string> m_types;
    // m_finished holds the families that were left for another one; m_series holds names with
    // their label sets.
    std::set<std::string> m_helped, m_sampled, m_finished, m_series;
    std::string m_current; // the family whose lines are being read
    size_t m_lineNo = 0;
};

inline std::vector<std::string> CheckExposition(const std::string& text)
{
    // The reader is a temporary and Problems returns a reference into it; returning by value
    // copies the list before the reader is gone.
    return ExpositionReader(text).Problems();
}

} // namespace metricstest
