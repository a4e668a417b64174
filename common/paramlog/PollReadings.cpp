/*
 * Decodes the raw numbers of one controller poll into the record's values, then supplies the two
 * texts that need more than a plain number: the auxiliary temperature and the alarm.
 */
#include "common/paramlog/PollReadings.h"

#include <cstdio>

#include "common/controller/ControllerProtocol.h"
#include "platform/CodePage.h"

namespace orv {

namespace {

// One sixteenth of a degree in ten-thousandths.
constexpr long kSixteenth10000 = 625;

} // namespace

PollReadings DecodePollReadings(const QueryParamResult& raw)
{
    PollReadings r;
    // A reading at or above the threshold counts as unknown. Its raw number is still copied, so
    // test the flag before using the value.
    r.bRefrigerantKnown = raw.nRefrigerantTemp < ctl::kUnknownTemperatureFrom;
    r.nRefrigerantTemp = raw.nRefrigerantTemp;
    // Integer arithmetic keeps sixteenths exact. The sixteenths always add upwards: -3 degrees
    // with 4 sixteenths gives -30000 + 2500 = -27500, that is -2.7500.
    r.nAuxTemp10000 = raw.nAuxTemp * 10000L + raw.nAuxSixteenths * kSixteenth10000;
    r.nChassisTemp = raw.nChassisTemp;
    r.nChassisHumidity = raw.nChassisHumidity;
    r.nWatchdogCount = raw.nWatchdogCount;
    r.nCallStatus = raw.nCallStatus;
    r.bOutdoorKnown = raw.nOutdoorTemp < ctl::kUnknownTemperatureFrom;
    r.nOutdoorTemp = raw.nOutdoorTemp;
    r.bMainsPresent = (raw.nMainsStatus & ctl::kMainsPresentBit) != 0;
    r.bDoorOpen = (raw.nDoorStatus & ctl::kDoorOpenBit) != 0;
    r.bDamperOpen = (raw.nDamperStatus & ctl::kDamperOpenBit) != 0;
    return r;
}

std::string PollReadings::AuxTempText() const
{
    // The sign is printed separately because integer division would lose it between -1 and 0:
    // -5000 / 10000 is 0, yet the text must be "-0.5000".
    const long magnitude = nAuxTemp10000 < 0 ? -nAuxTemp10000 : nAuxTemp10000;
    char text[32];
    std::snprintf(text, sizeof text, "%s%ld.%04ld", nAuxTemp10000 < 0 ? "-" : "", magnitude / 10000,
                  magnitude % 10000);
    return text;
}

std::string AlarmTextGbk(int code)
{
    switch (code) {
    case 0x81: return platform::GBK("温度超限电源自动保护警报");
    case 0x82: return platform::GBK("温度超限特级警报");
    case 0x83: return platform::GBK("温度超限紧急警报");
    case 0x84: return platform::GBK("空调温度已最低,温度向上失控警报温度");
    case 0xC5: return platform::GBK("温差警报");
    case 0xC6: return platform::GBK("制冷力不足警报");
    case 0xC7: return platform::GBK("传感器故障警报");
    case 0xC8: return platform::GBK("柜门已打开电话警报");
    case 0xC9: return platform::GBK("市电停止电话警报");
    case 0xCA: return platform::GBK("空调注册失败警告");
    default: return platform::GBK("正常");
    }
}

} // namespace orv
