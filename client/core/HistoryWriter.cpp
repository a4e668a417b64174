#include "client/core/HistoryWriter.h"

#include <cstdio>

#include "client/core/ReadingTable.h"
#include "platform/CodePage.h"
#include "platform/WriteFully.h"

namespace orv::client {

namespace {

constexpr size_t kOutChunk = 64 * 1024;
// A log holds only the controller's few alarm texts; a damaged one with many
// more is converted line by line instead of growing the cache.
constexpr size_t kAlarmCacheSize = 32;

// One cell of a row, as each format writes it.
struct Cell {
    enum Kind { Time, Number, Fixed4, Flag, Alarm } kind;
    long value = 0;
    bool known = true; // false: an unknown reading ("未知" in the record)
};

struct Column {
    const char* name;
    Cell (*cell)(const QueryParamRow& r);
};

// The columns, the same in every format; a reading's column is named by its
// key in `query --json`, the states by what their flag means.
constexpr Column kColumns[] = {
    {"time", [](const QueryParamRow&) { return Cell{Cell::Time}; }},
    {ReadingKey(ids::main::kRefrigerantTemp),
     [](const QueryParamRow& r) { return Cell{Cell::Number, r.nRefrigerantTemp, r.bRefrigerantKnown}; }},
    {ReadingKey(ids::main::kAuxTemp), [](const QueryParamRow& r) { return Cell{Cell::Fixed4, r.nAuxTemp10000}; }},
    {ReadingKey(ids::main::kMainTemp), [](const QueryParamRow& r) { return Cell{Cell::Number, r.nChassisTemp}; }},
    {ReadingKey(ids::main::kChassisHumidity),
     [](const QueryParamRow& r) { return Cell{Cell::Number, r.nChassisHumidity}; }},
    {ReadingKey(ids::main::kWatchdogCount), [](const QueryParamRow& r) { return Cell{Cell::Number, r.nWatchdogCount}; }},
    {ReadingKey(ids::main::kCallStatus), [](const QueryParamRow& r) { return Cell{Cell::Number, r.nCallStatus}; }},
    {ReadingKey(ids::main::kOutdoorTemp),
     [](const QueryParamRow& r) { return Cell{Cell::Number, r.nOutdoorTemp, r.bOutdoorKnown}; }},
    {"mainsPresent", [](const QueryParamRow& r) { return Cell{Cell::Flag, r.bMainsPresent}; }},
    {"doorOpen", [](const QueryParamRow& r) { return Cell{Cell::Flag, r.bDoorOpen}; }},
    {"damperOpen", [](const QueryParamRow& r) { return Cell{Cell::Flag, r.bDamperOpen}; }},
    {"alarm", [](const QueryParamRow&) { return Cell{Cell::Alarm}; }},
};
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
    size_t n = std::char_traits<char>::length(kColumns[column].name);
    return n < kMinTextWidth ? kMinTextWidth : n;
}

// How each format spells a cell: JSON quotes the time and writes null and
// true/false; text shows an unknown reading as "-" and CSV leaves it empty.
struct CellSpelling {
    bool quoteTime;
    const char* unknown;
    const char* on;
    const char* off;
    void (*alarm)(std::string*, std::string_view);
};

constexpr CellSpelling kJsonCells{true, "null", "true", "false", AppendJsonString};
constexpr CellSpelling kCsvCells{false, "", "1", "0", AppendCsvField};
constexpr CellSpelling kTextCells{false, "-", "1", "0", AppendPlain};

const CellSpelling& SpellingOf(HistoryFormat format)
{
    switch (format) {
    case HistoryFormat::Json:
        return kJsonCells;
    case HistoryFormat::Csv:
        return kCsvCells;
    case HistoryFormat::Text:
        break;
    }
    return kTextCells;
}

void AppendCell(std::string* out, const Cell& cell, const CellSpelling& spelling, const QueryParamRow& r,
                const std::string& alarm)
{
    switch (cell.kind) {
    case Cell::Time:
        if (spelling.quoteTime)
            *out += '"';
        out->append(r.time);
        if (spelling.quoteTime)
            *out += '"';
        break;
    case Cell::Number:
        cell.known ? AppendInt(out, cell.value) : void(*out += spelling.unknown);
        break;
    case Cell::Fixed4:
        AppendFixed4(out, cell.value);
        break;
    case Cell::Flag:
        *out += cell.value ? spelling.on : spelling.off;
        break;
    case Cell::Alarm:
        spelling.alarm(out, alarm);
        break;
    }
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
            m_out += kColumns[i].name;
        }
        m_out += '\n';
        break;
    case HistoryFormat::Text:
        for (size_t i = 0; i < kColumnCount; ++i) {
            m_out += kColumns[i].name;
            if (i + 1 < kColumnCount)
                m_out.append(TextWidth(i) - std::char_traits<char>::length(kColumns[i].name) + 1, ' ');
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
        m_out += m_bFirstRow ? "\n{" : ",\n{";
        for (size_t i = 0; i < kColumnCount; ++i) {
            m_out += i ? ",\"" : "\"";
            m_out += kColumns[i].name;
            m_out += "\":";
            AppendCell(&m_out, kColumns[i].cell(r), kJsonCells, r, alarm);
        }
        m_out += '}';
        m_bFirstRow = false;
        return FlushIfFull();
    }

    const CellSpelling& spelling = SpellingOf(m_format);
    for (size_t i = 0; i < kColumnCount; ++i) {
        const size_t cellStart = m_out.size();
        AppendCell(&m_out, kColumns[i].cell(r), spelling, r, alarm);
        if (i + 1 == kColumnCount)
            break;
        if (m_format == HistoryFormat::Csv) {
            m_out += ',';
        } else {
            const size_t len = m_out.size() - cellStart;
            const size_t width = TextWidth(i);
            m_out.append(len < width ? width - len + 1 : 1, ' ');
        }
    }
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
