#pragma once
// The state of the user operation record "UserOper.log", owned by the
// service object. Request threads append records, the record thread trims
// the file every ten seconds; the lock is held for each append and for each
// trim, so the count and the file always agree. The retention settings are
// re-read by the record thread and read by Run.
#include <atomic>
#include <mutex>

#include "platform/TextFile.h"
#include "service/ServiceSettings.h"

namespace orv {

class OperatorRecordState {
public:
    // The file and the header's count for one append, trim or count: the
    // lock is held while the view lives.
    class Locked {
    public:
        explicit Locked(OperatorRecordState& state) : m_lock(state.m_csUserOper), m_state(state) {}
        platform::CStdioFile& File() { return m_state.m_fileUserOper; }
        unsigned long Count() const { return m_state.m_ulRecordCount; }
        void SetCount(unsigned long count) { m_state.m_ulRecordCount = count; }

    private:
        std::lock_guard<std::mutex> m_lock;
        OperatorRecordState& m_state;
    };

    Locked Lock() { return Locked(*this); }
    unsigned long Count() { return Lock().Count(); }
    // At the service's end, once no thread appends or trims any more.
    void Close() { Lock().File().Close(); }

    RecordSettings Retention() const { return {m_nRecordMode, m_nTimeLen, m_nRecordLimit}; }
    void SetRetention(const RecordSettings& record)
    {
        m_nRecordMode = record.nMode;
        m_nTimeLen = record.nMonthsKept;
        m_nRecordLimit = record.nRecordsKept;
    }

private:
    platform::CStdioFile m_fileUserOper;
    std::mutex m_csUserOper;
    unsigned long m_ulRecordCount = 0;   // the header's count; under m_csUserOper
    std::atomic<int> m_nRecordMode{1};   // 1: keep m_nTimeLen months, 2: keep m_nRecordLimit records
    std::atomic<int> m_nRecordLimit{10000};
    std::atomic<int> m_nTimeLen{1};
};

} // namespace orv
