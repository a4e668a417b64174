// The control commands: one table of name and handler, the word parsers they share.
#include "ControlCommands.h"

#include <cstdio>
#include <sstream>
#include <vector>

namespace ctlsim {

namespace {

using Words = std::vector<std::string>;

// Runs of spaces, tabs and other white space separate words, and there is no quoting, so an
// argument cannot contain a space.
Words SplitWords(const std::string& line)
{
    std::istringstream in(line);
    Words words;
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Takes bare digits of either case, without 0x: "6d" becomes 6 * 16 + 13 = 109. *out is written
// only on success.
bool ParseHexDigits(const std::string& s, unsigned long max, unsigned long* out)
{
    // Eight hex digits fill 32 bits, so v cannot overflow before it is compared with max.
    if (s.empty() || s.size() > 8)
        return false;
    unsigned long v = 0;
    for (char c : s) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = v * 16 + static_cast<unsigned long>(d);
    }
    if (v > max)
        return false;
    *out = v;
    return true;
}

// Accepts an optional minus sign and then digits only; "+5" is refused. Both bounds are inclusive,
// and *out is untouched on failure.
bool ParseDecimal(const std::string& s, long min, long max, long* out)
{
    size_t i = 0;
    bool negative = false;
    if (!s.empty() && s[0] == '-') {
        negative = true;
        i = 1;
    }
    // Refuses an empty word and a lone "-". Nine digits at most keep v within a 32-bit long.
    if (i == s.size() || s.size() - i > 9)
        return false;
    long v = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    if (negative)
        v = -v;
    if (v < min || v > max)
        return false;
    *out = v;
    return true;
}

// Needs at least one character after the x; a bare "0x" counts as unprefixed and then fails in
// either parser at its x.
bool HasHexPrefix(const std::string& s)
{
    return s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
}

// Register address: hex, with or without 0x.
bool ParseAddress(const std::string& s, uint8_t* out)
{
    // An unprefixed address is still hex, unlike a value: in "set 6d 30" the address is 0x6D and
    // the value is decimal 30.
    unsigned long v;
    if (!ParseHexDigits(HasHexPrefix(s) ? s.substr(2) : s, 0xFF, &v))
        return false;
    *out = static_cast<uint8_t>(v);
    return true;
}

// Byte value: decimal (negative allowed, stored as its two's complement) or 0xHEX.
bool ParseByteValue(const std::string& s, uint8_t* out)
{
    if (HasHexPrefix(s)) {
        unsigned long v;
        if (!ParseHexDigits(s.substr(2), 0xFF, &v))
            return false;
        *out = static_cast<uint8_t>(v);
        return true;
    }
    long v;
    // The range joins the signed and unsigned views of a byte, so -1 and 255 both end up as 0xFF.
    if (!ParseDecimal(s, -128, 255, &v))
        return false;
    *out = static_cast<uint8_t>(v & 0xFF);
    return true;
}

bool AllDigits(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Packs decimal digits two to a byte, high nibble first; a nibble F ends a
// number shorter than the area and the rest is zero.
void PackBcd(const std::string& digits, uint8_t* out, size_t bytes)
{
    std::vector<uint8_t> nibbles;
    for (char c : digits)
        nibbles.push_back(static_cast<uint8_t>(c - '0'));
    // "12345" into 7 bytes gives 12 34 5F 00 00 00 00. A number that fills the area exactly gets
    // no F, so a reader must also stop at the area's end. Callers check beforehand that there are
    // only digits and that they fit.
    if (nibbles.size() < bytes * 2)
        nibbles.push_back(0xF);
    nibbles.resize(bytes * 2, 0);
    for (size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<uint8_t>((nibbles[2 * i] << 4) | nibbles[2 * i + 1]);
}

bool ParseOnOff(const Words& w, bool* value)
{
    if (w.size() != 2)
        return false;
    if (w[1] == "on")
        *value = true;
    else if (w[1] == "off")
        *value = false;
    else
        return false;
    return true;
}

// Both words are parsed before the model is touched, so a bad value leaves the register as it was.
std::string SetCommand(ControllerModel& m, const Words& w)
{
    uint8_t addr, value;
    if (w.size() != 3)
        return "err usage: set ADDR VALUE";
    if (!ParseAddress(w[1], &addr))
        return "err bad address";
    if (!ParseByteValue(w[2], &value))
        return "err bad value";
    m.SetRegister(addr, value);
    return "ok";
}

std::string GetCommand(ControllerModel& m, const Words& w)
{
    uint8_t addr;
    if (w.size() != 2)
        return "err usage: get ADDR";
    if (!ParseAddress(w[1], &addr))
        return "err bad address";
    // The reply is always decimal, even for a register set with a 0x value.
    return std::to_string(m.Register(addr));
}

std::string StatusCommand(ControllerModel& m, const Words& w)
{
    uint8_t value;
    if (w.size() != 2)
        return "err usage: status VALUE";
    if (!ParseByteValue(w[1], &value))
        return "err bad value";
    m.SetStatus(value);
    return "ok";
}

// Works on one user's record, in which bytes 0 to 2 hold the password and bytes 3 to 9 the
// telephone number, both packed by PackBcd. tel and pass replace only their own bytes; clear
// overwrites the whole record. An unknown word or a wrong number of words falls through to the
// usage reply.
std::string UserCommand(ControllerModel& m, const Words& w)
{
    static const char* const kUsage = "err usage: user N tel DIGITS|pass DIGITS|clear|show";
    long user;
    if (w.size() < 3 || !ParseDecimal(w[1], 0, kUsers - 1, &user))
        return kUsage;
    const int n = static_cast<int>(user);
    const std::string& what = w[2];
    if (what == "show" && w.size() == 3) {
        const UserBytes rec = m.UserRecord(n);
        std::string text;
        // Room for a space, two hex digits and the terminating zero.
        char hex[4];
        for (size_t i = 0; i < kUserRecord; ++i) {
            std::snprintf(hex, sizeof hex, i ? " %02X" : "%02X", rec[i]);
            text += hex;
        }
        return text;
    }
    if (what == "clear" && w.size() == 3) {
        UserBytes cleared;
        // Filled with FF rather than zero, because zero nibbles would read as digits 0 while an F
        // nibble ends a number.
        cleared.fill(0xFF);
        m.SetUserRecord(n, cleared);
        return "ok";
    }
    if (what == "tel" && w.size() == 4) {
        // 14 digits are what 7 bytes hold at two digits each.
        if (!AllDigits(w[3]) || w[3].size() > 14)
            return "err telephone: 1 to 14 digits";
        uint8_t tel[7];
        PackBcd(w[3], tel, sizeof tel);
        m.SetUserBytes(n, 3, tel, sizeof tel);
        return "ok";
    }
    if (what == "pass" && w.size() == 4) {
        // Exactly six digits fill the three bytes with no F nibble: "123456" is stored as 12 34
        // 56.
        if (!AllDigits(w[3]) || w[3].size() != 6)
            return "err password: 6 digits";
        uint8_t pass[3];
        PackBcd(w[3], pass, sizeof pass);
        m.SetUserBytes(n, 0, pass, sizeof pass);
        return "ok";
    }
    return kUsage;
}

std::string FaultCommand(ControllerModel& m, const Words& w)
{
    static const struct {
        const char* name;
        Fault fault;
    } names[] = {
        {"checksum", Fault::BadChecksum}, {"short", Fault::ShortAnswer}, {"silent", Fault::Silent},
        {"probe", Fault::BadProbe},       {"noack", Fault::NoAck},      {"stray", Fault::StrayByte},
    };
    // "off" is not in the table, so it must be handled before the lookup, and it takes no count:
    // "fault off 3" ends as an unknown fault.
    if (w.size() == 2 && w[1] == "off") {
        m.SetFault(Fault::None, 0);
        return "ok";
    }
    if (w.size() < 2 || w.size() > 3)
        return "err usage: fault checksum|short|silent|probe|noack|stray [COUNT] | fault off";
    // Without a COUNT the fault is set with a count of 1.
    long count = 1;
    if (w.size() == 3 && !ParseDecimal(w[2], 1, 1'000'000'000, &count))
        return "err bad count";
    for (const auto& n : names) {
        if (w[1] == n.name) {
            m.SetFault(n.fault, static_cast<int>(count));
            return "ok";
        }
    }
    return "err unknown fault";
}

std::string PaceCommand(ControllerModel& m, const Words& w)
{
    bool on;
    if (!ParseOnOff(w, &on))
        return "err usage: pace on|off";
    m.SetPaced(on);
    return "ok";
}

std::string DriftCommand(ControllerModel& m, const Words& w)
{
    bool on;
    if (!ParseOnOff(w, &on))
        return "err usage: drift on|off";
    m.SetDrift(on);
    return "ok";
}

std::string StatsCommand(ControllerModel& m, const Words& w)
{
    if (w.size() != 1)
        return "err usage: stats";
    // One call fetches all five counters, and the reply is built from that copy.
    const Stats s = m.GetStats();
    return "requests=" + std::to_string(s.requests) + " probes=" + std::to_string(s.probes) +
           " writes=" + std::to_string(s.writes) + " bad=" + std::to_string(s.badRequests) +
           " overlaps=" + std::to_string(s.overlaps);
}

// Ending the program is the caller's part; the command only says it is well-formed.
std::string QuitCommand(ControllerModel&, const Words& w)
{
    // The control loop in ControlServer.cpp compares this reply with "ok" before it takes a quit
    // line as the end, so changing the text would keep quit from stopping the simulator.
    return w.size() == 1 ? "ok" : "err usage: quit";
}

// Each handler gets the whole line's words, its own name at index 0, and checks their number
// itself.
struct ControlCommand {
    const char* name;
    std::string (*run)(ControllerModel&, const Words&);
};

// A new command needs its handler above and an entry here; RunControlCommand finds it by name.
constexpr ControlCommand kCommands[] = {
    {"set", SetCommand},       {"get", GetCommand},     {"status", StatusCommand},
    {"user", UserCommand},     {"fault", FaultCommand}, {"pace", PaceCommand},
    {"drift", DriftCommand},   {"stats", StatsCommand}, {"quit", QuitCommand},
};

} // namespace

// Names must match exactly, in lower case. Empty and unknown lines get an error reply too, so a
// client can count on one reply for each line it sends.
std::string RunControlCommand(ControllerModel& model, const std::string& line)
{
    const Words w = SplitWords(line);
    if (w.empty())
        return "err empty command";
    for (const ControlCommand& c : kCommands) {
        if (w[0] == c.name)
            return c.run(model, w);
    }
    return "err unknown command";
}

} // namespace ctlsim
