#pragma once
// What the two record files share when they drop their old entries: the
// cutoff date, the date comparison, and replacing the file by a copy of what
// is kept so that no moment is left without the file.
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>

#include "platform/TextFile.h"

namespace orv::retention {

constexpr size_t kDateLength = 10; // "%Y-%m-%d" opens every line and record

// The local date `months` months before `now` with the day of the month
// kept: 31 March one month back gives "....-02-31", which still sorts right
// as text. Never before the year 0.
std::string MonthsBackCutoff(std::time_t now, int months);

// Whether the date that opens text sorts before the cutoff: the first
// difference in 10 characters, taken as signed bytes, decides; characters
// past length count as the terminating zero.
bool DateBefore(const char* text, size_t length, const std::string& cutoff);

enum class Replace { Done, CopyIsLink, CopyOpenFailed, CopyWriteFailed, RenameFailed };

// Writes a fresh copy at copyPath with writeCopy (an earlier broken pass's
// copy is removed and the copy made anew, exclusively, so nothing planted
// there is written through), closes source, and renames the copy over path.
// A symbolic link at copyPath is left alone and the pass gives up.
// The original stays as it was unless the copy is complete; a failed copy
// is removed.
Replace ReplaceWithCopy(platform::CStdioFile& source, const std::string& path, const std::string& copyPath,
                        const std::function<bool(platform::CStdioFile& copy)>& writeCopy);

} // namespace orv::retention
