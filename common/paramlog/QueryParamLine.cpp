/*
 * Writes one poll's readings as a line of fixed GBK labels and values, and reads such a line back
 * by walking the same labels from left to right. Both directions take their texts from one shared
 * table, so a changed text changes for both, and lines written earlier no longer parse. The order
 * of the fields is spelled out separately in the writer and the parser and has to be changed in
 * both.
 */
#include "common/paramlog/QueryParamLine.h"

#include "platform/CodePage.h"

namespace orv {

namespace {

// The fixed texts of a poll line in GBK, converted once.
struct Labels {
    std::string_view head, aux, chassisTemp, humidity, watchdog, callStatus, outdoor, mains, door, damper, alarm;
    std::string_view unknown, mainsOff, mainsOn, closed, open;
};

const Labels& GbkLabels()
{
    // Filled by position, so the texts must stand in the order Labels declares its members; all
    // have the same type, and a swapped pair would still compile. A function-local static is
    // initialised on the first call, even when threads race for it.
    static const Labels labels = {
        platform::GBK("参数查询结果:冷媒温度:"),
        platform::GBK(",辅温度传感器温度:"),
        platform::GBK(",机箱温度:"),
        platform::GBK(",机箱湿度:"),
        platform::GBK(",狗计数:"),
        platform::GBK(",通话状态控制器:"),
        platform::GBK(",室外机温度:"),
        platform::GBK(",停电状态:"),
        platform::GBK(",柜门状态:"),
        platform::GBK(",风门状态:"),
        platform::GBK(",当前警告:"),
        platform::GBK("未知"),
        platform::GBK("停电"),
        platform::GBK("有电"),
        platform::GBK("关闭"),
        platform::GBK("开启"),
    };
    return labels;
}

// The readings are bytes; more digits than this is not a line of ours.
constexpr int kMaxDigits = 4;

// Holds the part of the line not yet read. A step that fails may already have consumed something,
// such as the minus of "-x", so after a false the caller gives up the whole line.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_rest(text) {}

    bool Take(std::string_view literal)
    {
        // substr shortens its range at the end of the text, so a rest shorter than the literal
        // compares unequal. On a mismatch nothing is consumed.
        if (m_rest.substr(0, literal.size()) != literal)
            return false;
        m_rest.remove_prefix(literal.size());
        return true;
    }

    // An optional minus and one to four digits. Leading zeros pass, and value is left alone on
    // failure.
    bool Int(int* value)
    {
        bool negative = Take("-");
        int digits = 0;
        int v = 0;
        while (!m_rest.empty() && m_rest.front() >= '0' && m_rest.front() <= '9') {
            // Stopping at the fifth digit also keeps v at 9999 or less, so it cannot overflow.
            if (++digits > kMaxDigits)
                return false;
            v = v * 10 + (m_rest.front() - '0');
            m_rest.remove_prefix(1);
        }
        if (digits == 0)
            return false;
        *value = negative ? -v : v;
        return true;
    }

    // An int, or "未知" (known = false).
    bool IntOrUnknown(int* value, bool* known)
    {
        *known = !Take(GbkLabels().unknown);
        if (!*known) {
            *value = 0;
            return true;
        }
        return Int(value);
    }

    // "%.4f": digits, a point and exactly four decimals.
    bool Fixed4(long* value)
    {
        // The sign is noted before Int consumes it, because "-0.5000" gives a whole part of 0,
        // which no longer shows it.
        bool negative = !m_rest.empty() && m_rest.front() == '-';
        int whole = 0;
        if (!Int(&whole) || !Take("."))
            return false;
        long fraction = 0;
        for (int i = 0; i < 4; ++i) {
            if (m_rest.empty() || m_rest.front() < '0' || m_rest.front() > '9')
                return false;
            fraction = fraction * 10 + (m_rest.front() - '0');
            m_rest.remove_prefix(1);
        }
        // The fraction must be added to the unsigned size of the number: "-2.7500" gives 2 * 10000
        // + 7500 = 27500, negated to -27500. Adding it to -20000 would give -12500.
        long magnitude = (negative ? -static_cast<long>(whole) : whole) * 10000L + fraction;
        *value = negative ? -magnitude : magnitude;
        return true;
    }

    // One of two texts; true for the second.
    bool Either(std::string_view first, std::string_view second, bool* isSecond)
    {
        // When neither text matches, isSecond is still set to true; only the return value tells
        // that case apart.
        if (Take(first)) {
            *isSecond = false;
            return true;
        }
        *isSecond = true;
        return Take(second);
    }

    std::string_view Rest() const { return m_rest; }
    void Skip(size_t n) { m_rest.remove_prefix(n); }

private:
    std::string_view m_rest;
};

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// "YYYY-MM-DD HH:MM:SS" with digits where digits belong.
bool IsTimeStamp(std::string_view t)
{
    // Only the shape is checked, not the ranges, so "9999-99-99 99:99:99" passes. Text after the
    // first 19 characters is ignored here.
    static const char kShape[] = "dddd-dd-dd dd:dd:dd";
    if (t.size() < kQueryParamTimeLength)
        return false;
    for (size_t i = 0; i < kQueryParamTimeLength; ++i) {
        if (kShape[i] == 'd' ? !IsDigit(t[i]) : t[i] != kShape[i])
            return false;
    }
    return true;
}

std::string IntOrUnknown(bool known, int value)
{
    return known ? std::to_string(value) : std::string(GbkLabels().unknown);
}

} // namespace

// The time and the alarm are copied in unchecked; the line reads back only if the time has its
// 19-character shape and the alarm is not empty. The alarm stands last because nothing marks its
// end.
std::string FormatQueryParamLine(std::string_view time, const PollReadings& r, std::string_view alarmGbk)
{
    const Labels& l = GbkLabels();
    std::string line(time);
    line += ' ';
    line += l.head;
    line += IntOrUnknown(r.bRefrigerantKnown, r.nRefrigerantTemp);
    line += l.aux;
    line += r.AuxTempText();
    line += l.chassisTemp;
    line += std::to_string(r.nChassisTemp);
    line += l.humidity;
    line += std::to_string(r.nChassisHumidity);
    line += l.watchdog;
    line += std::to_string(r.nWatchdogCount);
    line += l.callStatus;
    line += std::to_string(r.nCallStatus);
    line += l.outdoor;
    line += IntOrUnknown(r.bOutdoorKnown, r.nOutdoorTemp);
    line += l.mains;
    line += r.bMainsPresent ? l.mainsOn : l.mainsOff;
    line += l.door;
    line += r.bDoorOpen ? l.open : l.closed;
    line += l.damper;
    line += r.bDamperOpen ? l.open : l.closed;
    line += l.alarm;
    line += alarmGbk;
    return line;
}

bool ParseQueryParamLine(std::string_view line, QueryParamRow* row)
{
    // The length test comes before the index, since a line holding just the time has no character
    // at position 19.
    if (row == nullptr || !IsTimeStamp(line) || line.size() < kQueryParamTimeLength + 1 ||
        line[kQueryParamTimeLength] != ' ')
        return false;
    const Labels& l = GbkLabels();
    // Filled apart from the caller's row, which is written only once the whole line has matched.
    QueryParamRow r;
    r.time = line.substr(0, kQueryParamTimeLength);
    Cursor c(line.substr(kQueryParamTimeLength + 1));
    // && runs the steps strictly from left to right and stops at the first failure, so each one
    // starts where the one before it ended. Either gets the text for false first: mainsOff before
    // mainsOn, closed before open.
    bool ok = c.Take(l.head) && c.IntOrUnknown(&r.nRefrigerantTemp, &r.bRefrigerantKnown) &&
              c.Take(l.aux) && c.Fixed4(&r.nAuxTemp10000) &&
              c.Take(l.chassisTemp) && c.Int(&r.nChassisTemp) &&
              c.Take(l.humidity) && c.Int(&r.nChassisHumidity) &&
              c.Take(l.watchdog) && c.Int(&r.nWatchdogCount) &&
              c.Take(l.callStatus) && c.Int(&r.nCallStatus) &&
              c.Take(l.outdoor) && c.IntOrUnknown(&r.nOutdoorTemp, &r.bOutdoorKnown) &&
              c.Take(l.mains) && c.Either(l.mainsOff, l.mainsOn, &r.bMainsPresent) &&
              c.Take(l.door) && c.Either(l.closed, l.open, &r.bDoorOpen) &&
              c.Take(l.damper) && c.Either(l.closed, l.open, &r.bDamperOpen) &&
              c.Take(l.alarm);
    // Whatever follows the last label is the alarm, with no check against the known texts; only an
    // empty one is refused.
    if (!ok || c.Rest().empty())
        return false;
    r.alarm = c.Rest();
    *row = r;
    return true;
}

} // namespace orv
