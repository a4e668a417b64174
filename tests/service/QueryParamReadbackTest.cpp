// The poll line as the service writes it reads back into the same readings:
// the parameter-log reader and the writer cannot drift apart unnoticed.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "common/paramlog/QueryParamLine.h"
#include "platform/CodePage.h"
#include "service/WatchService.h"
#include "tests/support/LocalTime.h"
#include "tests/support/TempDir.h"

namespace {

TEST(QueryParamReadBack, EveryWrittenLineReadsBackToItsReadings)
{
    orvtest::TempDir dir;
    orv::CWatchService svc(dir.Path());
    const std::time_t when = orvtest::LocalTime(2026, 3, 31, 23, 59, 58);
    // Twelve codes, matching the n % 12 below; a change to the list has to change that divisor
    // too.
    const int alarmCodes[] = {0, 0x81, 0x82, 0x83, 0x84, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xFF};
    int n = 0;
    // The loops give 6 * 4 * 4 = 96 lines. 99 and 100 lie on both sides of the limit from which a
    // temperature is recorded as unknown.
    for (int refrigerant : {-128, -5, 0, 99, 100, 127}) {
        for (int aux : {-128, -3, 0, 127}) {
            for (int sixteenths : {0, 4, 15, 255}) {
                orv::QueryParamResult r;
                r.nRefrigerantTemp = refrigerant;
                r.nAuxTemp = aux;
                r.nAuxSixteenths = sixteenths;
                r.nChassisTemp = aux;
                r.nChassisHumidity = 255 - sixteenths;
                r.nWatchdogCount = sixteenths;
                r.nCallStatus = n % 3;
                // Spreads the outdoor value over both sides of that limit: n = 2 gives 74, which
                // is known, and n = 3 gives 111, which is not.
                r.nOutdoorTemp = (n * 37) % 256;
                // This status and the next two follow bit 4 of n, each moved to its own bit: all
                // are clear for n = 0 to 15 and set for 16 to 31.
                r.nMainsStatus = n & 0x10;
                r.nDoorStatus = (n * 2) & 0x20;
                r.nDamperStatus = (n * 4) & 0x40;
                r.nAlarmCode = alarmCodes[n % 12];
                ++n;

                std::string line = svc.BuildQueryParamLine(orv::MakeRoundReport(&r, when));
                ASSERT_FALSE(line.empty());
                line.pop_back(); // the line feed
                SCOPED_TRACE(platform::GbkToUtf8(line));
                orv::QueryParamRow row;
                ASSERT_TRUE(orv::ParseQueryParamLine(line, &row));
                EXPECT_EQ(row.time, "2026-03-31 23:59:58");
                EXPECT_EQ(row.bRefrigerantKnown, refrigerant < 100);
                // An unknown temperature is written as a word, so there is no number to compare.
                if (row.bRefrigerantKnown) {
                    EXPECT_EQ(row.nRefrigerantTemp, refrigerant);
                }
                // Whole ten-thousandths keep the comparison exact, a sixteenth being 625 of them:
                // -3 with 4 sixteenths is -30000 + 2500 = -27500, or -2.75 degrees. With 255
                // sixteenths the fraction carries into the whole degrees.
                EXPECT_EQ(row.nAuxTemp10000, aux * 10000L + sixteenths * 625L);
                EXPECT_EQ(row.nChassisTemp, r.nChassisTemp);
                EXPECT_EQ(row.nChassisHumidity, r.nChassisHumidity);
                EXPECT_EQ(row.nWatchdogCount, r.nWatchdogCount);
                EXPECT_EQ(row.nCallStatus, r.nCallStatus);
                EXPECT_EQ(row.bOutdoorKnown, r.nOutdoorTemp < 100);
                if (row.bOutdoorKnown) {
                    EXPECT_EQ(row.nOutdoorTemp, r.nOutdoorTemp);
                }
                EXPECT_EQ(row.bMainsPresent, r.nMainsStatus != 0);
                EXPECT_EQ(row.bDoorOpen, r.nDoorStatus != 0);
                EXPECT_EQ(row.bDamperOpen, r.nDamperStatus != 0);
                EXPECT_EQ(row.alarm, orv::CWatchService::GetAlarmText(r.nAlarmCode));
            }
        }
    }
}

} // namespace
