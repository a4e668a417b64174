#include "client/core/HistoryWriter.h"

#include <cstdio>

#include "platform/CodePage.h"
#include "platform/WriteFully.h"

namespace orv::client {

namespace {

constexpr size_t kOutChunk = 64 * 1024;
// A log holds only the controller's few alarm texts; a damaged one with many
// more is converted line by line instead of growing the cache.
constexpr size_t kAlarmCacheSize = 32;

// Column names, the same in every format and as close to `query --json`'s
// keys as the meaning allows.
const char* const kColumns[] = {"time",        "refrigerantTemp", "auxTemp",  "mainTemp",
                                "chassisHumidity", "watchdogCount", "callStatus", "outdoorTemp",
                                "mainsPresent", "doorOpen",       "damperOpen", "alarm"};
constexpr size_t kColumnCount = sizeof(kColumns) / sizeof(kColumns[0]);
// Text columns are at least this wide ("-128.0000" fits); the time is as wide as it is.
constexpr size_t kMinTextWidth = 9;

void AppendInt(std::string* out, long v)
{
    char buf[24];
    int n = std::snprintf(buf, sizeof buf, "%ld", v);
    out->append(buf, static_cast<size_t>(n));
}

// Ten-thousandths as "%.4f" would print the same value.
void AppendFixed4(std::string* out, long v10000)
{
    if (v10000 < 0) {
        out->push_back('-');
        v10000 = -v10000;
    }
    AppendInt(out, v10000 / 10000);
    char frac[8];
    std::snprintf(frac, sizeof frac, ".%04ld", v10000 % 10000);
    out->append(frac);
}

void AppendJsonString(std::string* out, std::string_view s)
{
    out->push_back('"');
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out->append(buf);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
    out->push_back('"');
}

void AppendCsvField(std::string* out, std::string_view s)
{
    if (s.find_first_of(",\"\r\n") == std::string_view::npos) {
        out->append(s);
        return;
    }
    out->push_back('"');
    for (char c : s) {
        if (c == '"')
            out->push_back('"');
        out->push_back(c);
    }
    out->push_back('"');
}

// Control characters would break a row in two; they show as '?'.
void AppendPlain(std::string* out, std::string_view s)
{
    for (char c : s)
        out->push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
}

size_t TextWidth(size_t column)
{
    if (column == 0)
        return orv::kQueryParamTimeLength;
    size_t n = std::char_traits<char>::length(kColumns[column]);
    return n < kMinTextWidth ? kMinTextWidth : n;
}

} // namespace

CHistoryWriter::CHistoryWriter(int fd, HistoryFormat format) : m_fd(fd), m_format(format)
{
    m_out.reserve(kOutChunk + 4096);
}

const std::string& CHistoryWriter::AlarmUtf8(std::string_view gbk)
{
    for (const auto& entry : m_alarmCache)
        if (entry.first == gbk)
            return entry.second;
    if (m_alarmCache.size() < kAlarmCacheSize) {
        m_alarmCache.emplace_back(std::string(gbk), platform::GbkToUtf8(gbk));
        return m_alarmCache.back().second;
    }
    m_alarmScratch = platform::GbkToUtf8(gbk);
    return m_alarmScratch;
}

bool CHistoryWriter::Flush()
{
    if (!m_bFailed && !platform::WriteFully(m_fd, m_out))
        m_bFailed = true;
    m_out.clear();
    return !m_bFailed;
}

bool CHistoryWriter::FlushIfFull()
{
    return m_out.size() < kOutChunk ? !m_bFailed : Flush();
}

bool CHistoryWriter::Begin()
{
    switch (m_format) {
    case HistoryFormat::Json:
        m_out += "[";
        break;
    case HistoryFormat::Csv:
        for (size_t i = 0; i < kColumnCount; ++i) {
            m_out += i ? "," : "";
            m_out += kColumns[i];
        }
        m_out += '\n';
        break;
    case HistoryFormat::Text:
        for (size_t i = 0; i < kColumnCount; ++i) {
            m_out += kColumns[i];
            if (i + 1 < kColumnCount)
                m_out.append(TextWidth(i) - std::char_traits<char>::length(kColumns[i]) + 1, ' ');
        }
        m_out += '\n';
        break;
    }
    return FlushIfFull();
}

bool CHistoryWriter::Row(const QueryParamRow& r)
{
    const std::string& alarm = AlarmUtf8(r.alarm);
    if (m_format == HistoryFormat::Json) {
        m_out += m_bFirstRow ? "\n{\"time\":\"" : ",\n{\"time\":\"";
        m_out.append(r.time);
        m_out += "\",\"refrigerantTemp\":";
        r.bRefrigerantKnown ? AppendInt(&m_out, r.nRefrigerantTemp) : void(m_out += "null");
        m_out += ",\"auxTemp\":";
        AppendFixed4(&m_out, r.nAuxTemp10000);
        m_out += ",\"mainTemp\":";
        AppendInt(&m_out, r.nChassisTemp);
        m_out += ",\"chassisHumidity\":";
        AppendInt(&m_out, r.nChassisHumidity);
        m_out += ",\"watchdogCount\":";
        AppendInt(&m_out, r.nWatchdogCount);
        m_out += ",\"callStatus\":";
        AppendInt(&m_out, r.nCallStatus);
        m_out += ",\"outdoorTemp\":";
        r.bOutdoorKnown ? AppendInt(&m_out, r.nOutdoorTemp) : void(m_out += "null");
        m_out += r.bMainsPresent ? ",\"mainsPresent\":true" : ",\"mainsPresent\":false";
        m_out += r.bDoorOpen ? ",\"doorOpen\":true" : ",\"doorOpen\":false";
        m_out += r.bDamperOpen ? ",\"damperOpen\":true" : ",\"damperOpen\":false";
        m_out += ",\"alarm\":";
        AppendJsonString(&m_out, alarm);
        m_out += '}';
        m_bFirstRow = false;
        return FlushIfFull();
    }

    // Text and CSV: the same cells; an unknown reading is "-" in text, empty in CSV.
    const bool csv = m_format == HistoryFormat::Csv;
    const char* unknown = csv ? "" : "-";
    size_t column = 0;
    size_t cellStart = m_out.size();
    auto next = [&]() {
        if (csv) {
            m_out += ',';
        } else {
            size_t len = m_out.size() - cellStart;
            size_t width = TextWidth(column);
            m_out.append(len < width ? width - len + 1 : 1, ' ');
        }
        ++column;
        cellStart = m_out.size();
    };
    m_out.append(r.time);
    next();
    r.bRefrigerantKnown ? AppendInt(&m_out, r.nRefrigerantTemp) : void(m_out += unknown);
    next();
    AppendFixed4(&m_out, r.nAuxTemp10000);
    next();
    AppendInt(&m_out, r.nChassisTemp);
    next();
    AppendInt(&m_out, r.nChassisHumidity);
    next();
    AppendInt(&m_out, r.nWatchdogCount);
    next();
    AppendInt(&m_out, r.nCallStatus);
    next();
    r.bOutdoorKnown ? AppendInt(&m_out, r.nOutdoorTemp) : void(m_out += unknown);
    next();
    m_out += r.bMainsPresent ? '1' : '0';
    next();
    m_out += r.bDoorOpen ? '1' : '0';
    next();
    m_out += r.bDamperOpen ? '1' : '0';
    next();
    csv ? AppendCsvField(&m_out, alarm) : AppendPlain(&m_out, alarm);
    m_out += '\n';
    return FlushIfFull();
}

bool CHistoryWriter::End()
{
    if (m_format == HistoryFormat::Json)
        m_out += m_bFirstRow ? "]\n" : "\n]\n";
    return Flush();
}

} // namespace orv::client
