#pragma once
// Poll lines of "QueryParam.log" made the way the service writes them, for
// tests and benchmarks of the readers: one readings record, one GBK line.
// Header-only: bench programs include test rigs without linking orv_test_support.
#include <cstdio>
#include <ctime>
#include <string>

#include "platform/CodePage.h"

namespace orvtest {

struct SampleReadings {
    int refrigerant = 23;     // 100 and more: "未知"
    int auxWhole = 24;
    int auxSixteenths = 8;
    int chassisTemp = 25;
    int humidity = 50;
    int watchdog = 3;
    int callStatus = 0;
    int outdoor = 31;         // 100 and more: "未知"
    bool mainsPresent = true;
    bool doorOpen = false;
    bool damperOpen = false;
    const char* alarmUtf8 = "正常";
};

// "YYYY-MM-DD HH:MM:SS" of a UTC time, so a series has no summer-time gaps.
inline std::string SampleTime(std::time_t t)
{
    std::tm tmv{};
    gmtime_r(&t, &tmv);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tmv);
    return buf;
}

// The line with its CR LF, GBK.
inline std::string SampleQueryParamLine(const SampleReadings& r, const std::string& time)
{
    using platform::GBK;
    const std::string refrigerant = r.refrigerant < 100 ? std::to_string(r.refrigerant) : GBK("未知");
    char head[512];
    std::snprintf(head, sizeof head, GBK("%s 参数查询结果:冷媒温度:%s,辅温度传感器温度:%.4f,机箱温度:%d,机箱湿度:%d,"
                                         "狗计数:%d,通话状态控制器:%d"),
                  time.c_str(), refrigerant.c_str(), r.auxWhole + r.auxSixteenths * 0.0625, r.chassisTemp,
                  r.humidity, r.watchdog, r.callStatus);
    std::string line = head;
    if (r.outdoor < 100) {
        std::snprintf(head, sizeof head, GBK(",室外机温度:%d"), r.outdoor);
        line += head;
    } else {
        line += GBK(",室外机温度:未知");
    }
    line += r.mainsPresent ? GBK(",停电状态:有电") : GBK(",停电状态:停电");
    line += r.doorOpen ? GBK(",柜门状态:开启") : GBK(",柜门状态:关闭");
    line += r.damperOpen ? GBK(",风门状态:开启") : GBK(",风门状态:关闭");
    line += GBK(",当前警告:");
    line += platform::Utf8ToGbk(r.alarmUtf8);
    line += "\r\n";
    return line;
}

// The readings of minute n of a generated series: every field moves, with
// unknown readings, negative temperatures and alarms now and then.
inline SampleReadings SampleSeries(long n)
{
    static const char* const kAlarms[] = {"温度超限紧急警报", "柜门已打开电话警报", "市电停止电话警报",
                                          "空调温度已最低,温度向上失控警报温度"};
    SampleReadings r;
    r.refrigerant = n % 997 == 0 ? 100 : static_cast<int>(n % 40) - 10;
    r.auxWhole = static_cast<int>(n % 50) - 20;
    r.auxSixteenths = static_cast<int>(n % 16);
    r.chassisTemp = static_cast<int>(n % 45) - 5;
    r.humidity = static_cast<int>(n % 101);
    r.watchdog = static_cast<int>((n / 60) % 256);
    r.callStatus = static_cast<int>(n % 3);
    r.outdoor = n % 1009 == 0 ? 180 : static_cast<int>(n % 60);
    r.mainsPresent = n % 7 != 0;
    r.doorOpen = n % 11 == 0;
    r.damperOpen = n % 13 == 0;
    r.alarmUtf8 = n % 17 == 0 ? kAlarms[(n / 17) % 4] : "正常";
    return r;
}

} // namespace orvtest
