#pragma once
// The state of the user operation record "UserOper.log", owned by the
// service object. Request threads append records, the record thread trims
// the file every ten seconds; m_csUserOper is held for each append and for
// each trim, so the count and the file always agree. The retention settings
// are re-read by the record thread and read by Run.
#include <atomic>
#include <mutex>

#include "platform/TextFile.h"

namespace orv {

struct OperatorRecordState {
    platform::CStdioFile m_fileUserOper;
    std::mutex m_csUserOper;
    unsigned long m_ulRecordCount = 0;   // the header's count; under m_csUserOper
    std::atomic<int> m_nRecordMode{1};   // 1: keep m_nTimeLen months, 2: keep m_nRecordLimit records
    std::atomic<int> m_nRecordLimit{10000};
    std::atomic<int> m_nTimeLen{1};
};

} // namespace orv
