#pragma once
// The current alarm as the service last wrote it: the last poll line of its
// QueryParam.log, when orvweb runs on the same PC and may read the file.
#include <string>

namespace orv::web {

struct LastPoll {
    std::string strTime;  // "YYYY-MM-DD HH:MM:SS"
    std::string strAlarm; // UTF-8, e.g. "正常"
};

// Reads at most the file's last few kilobytes. False when the file cannot be
// read or its last line is not a poll line.
bool ReadLastPoll(const std::string& path, LastPoll* poll);

} // namespace orv::web
