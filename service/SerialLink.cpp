// The serial link to the controller: finding the port it answers on, opening
// it with the controller's line settings, and one 9-byte exchange at a time.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "platform/SerialPortList.h"
#include "platform/Tick.h"
#include "service/PasswordDump.h"
#include "service/WatchService.h"

namespace orv {

namespace {

constexpr int kFrameLength = static_cast<int>(ctl::kFrameLength);
// The NT family: the port list stands in for its registry key.
constexpr int kPlatformIdNt = 2;
constexpr int kBaudRate = 4800;
constexpr size_t kQueueBytes = 1024;
constexpr int kTimeoutMs = 100;    // per byte and per call, both ways
constexpr uint32_t kTransferLimitMs = 3000;
// One frame at 4800 baud takes 18.75 ms: after a garbled answer the line is
// given that long to fall quiet before what is left on it is discarded.
constexpr int kSettleMs = 20;

} // namespace

BOOL CWatchService::FindCom()
{
    // The port list stands in for the registry's list of serial ports; its
    // records keep the registry calls' names, which operators' log readers know.
    // The list is read afresh at every search: a rediscovery takes an edited one.
    const SerialSearchSettings search = ReadSerialSearchSettings(ConfigPath());
    const platform::SerialPortList list = platform::ListSerialPorts(search.strPorts, search.bScan);
    if (list.portsTooLong)
        ORV_LOG(LOG_ERROR, "config.ini [ComPort] ports= is longer than %d characters; ignored, the default applies",
                static_cast<int>(platform::kMaxPortsLength));
    if (!list.ok) {
        ORV_LOG_STR(LOG_DEBUG, "RegOpenKeyEx() Failed!");
        return FALSE;
    }
    ORV_LOG(LOG_DEBUG, "dwPlatformId = %d", kPlatformIdNt);
    for (const std::string& port : list.ports) {
        // A stop cuts a long search short; each probe may take seconds.
        if (m_stop.Raised())
            break;
        m_link.SetPortName(port);
        if (ProbeCom(m_link.PortName())) {
            ORV_LOG_STR(LOG_DEBUG, "FindCom() Success!");
            m_link.ForgetOpenErrors();
            return TRUE;
        }
    }
    ORV_LOG_STR(LOG_DEBUG, "RegEnumValue() Failed!");
    return FALSE;
}

BOOL CWatchService::ProbeCom(const std::string& path)
{
    if (!OpenCom(path)) {
        CloseCom();
        ORV_LOG_STR(LOG_DEBUG, platform::GBK("Find Com Failed！"));
        return FALSE;
    }
    ORV_LOG_HEX(LOG_DEBUG, "FindCom()-WriteCommand:", ctl::kProbeRequest, kFrameLength);
    if (!WriteAllFile(m_link.Port(), ctl::kProbeRequest)) {
        ORV_LOG(LOG_DEBUG, "WriteAllFile Failed.ErrorCode = %d", m_link.Port().LastError());
        CloseCom();
        return FALSE;
    }
    uint8_t answer[kFrameLength] = {};
    if (!ReadAllFile(m_link.Port(), answer)) {
        ORV_LOG(LOG_DEBUG, "ReadAllFile Failed.ErrorCode = %d", m_link.Port().LastError());
        CloseCom();
        return FALSE;
    }
    if (answer[0] != ctl::kProbeAnswer0 || answer[1] != ctl::kProbeAnswer1) {
        CloseCom();
        ORV_LOG_STR(LOG_DEBUG, platform::GBK("Find Com Failed！"));
        return FALSE;
    }
    if (ctl::Checksum(answer) != answer[ctl::kChecksumAt]) {
        ORV_LOG_STR(LOG_DEBUG, platform::GBK("校验码错误！"));
        CloseCom();
        return FALSE;
    }
    ORV_LOG_HEX(LOG_DEBUG, "FindCom()-ReadCommand:", answer, kFrameLength - 1);
    ORV_LOG_STR(LOG_DEBUG, platform::GBK("Find Com Success！"));
    return TRUE;
}

BOOL CWatchService::OpenCom(const std::string& strComName)
{
    ORV_LOG(LOG_DEBUG, "Start CWatchService::OpenCom(),strComName = %s", strComName.c_str());
    // Never leak a port that is still open.
    CloseCom();
    if (!m_link.Port().Open(strComName)) {
        const int error = m_link.Port().LastError();
        if (m_link.NoteOpenError(strComName, error))
            ORV_LOG(LOG_ERROR, "CreateFile() Failed. %s: %s (errno %d)", strComName.c_str(), std::strerror(error),
                    error);
        return FALSE;
    }
    if (!m_link.Port().SetupQueues(kQueueBytes, kQueueBytes)) {
        CloseCom();
        ORV_LOG_STR(LOG_DEBUG, "SetupComm() Failed");
        return FALSE;
    }
    // Whatever was waiting on the line belongs to nobody.
    m_link.Port().Purge();
    if (!m_link.Port().SetLine8N1(kBaudRate)) {
        CloseCom();
        ORV_LOG_STR(LOG_DEBUG, "SetCommState() Failed");
        return FALSE;
    }
    platform::SerialTimeouts timeouts = m_link.Port().GetTimeouts();
    timeouts.readTotalMultiplierMs = kTimeoutMs;
    timeouts.readTotalConstantMs = kTimeoutMs;
    timeouts.writeTotalMultiplierMs = kTimeoutMs;
    timeouts.writeTotalConstantMs = kTimeoutMs;
    if (!m_link.Port().SetTimeouts(timeouts)) {
        CloseCom();
        ORV_LOG_STR(LOG_DEBUG, "SetCommTimeouts() Failed");
        return FALSE;
    }
    ORV_LOG_STR(LOG_DEBUG, "End CWatchService::OpenCom()");
    return TRUE;
}

BOOL CWatchService::CloseCom()
{
    m_link.Port().Close();
    return TRUE;
}

BOOL CWatchService::WriteAllFile(platform::CSerialPort& port, const uint8_t* frame)
{
    ORV_LOG_STR(LOG_DEBUG, "start WriteAllFile.");
    const uint32_t start = platform::GetTickCount();
    size_t total = 0;
    for (;;) {
        size_t written = 0;
        if (!port.Write(frame + total, kFrameLength - total, &written))
            return FALSE;
        ORV_LOG(LOG_DEBUG, platform::GBK("写%d字节"), static_cast<int>(written));
        total += written;
        if (total >= kFrameLength) {
            ORV_LOG_STR(LOG_DEBUG, "End WriteAllFile.");
            return TRUE;
        }
        if (platform::GetTickCount() - start >= kTransferLimitMs)
            return FALSE;
    }
}

BOOL CWatchService::ReadAllFile(platform::CSerialPort& port, uint8_t* frame)
{
    ORV_LOG(LOG_DEBUG, "start ReadAllFile.%d", kFrameLength);
    // The controller needs this long to answer; a stop cuts it short.
    if (m_settings.link.nWriteAndReadInterval > 0)
        m_stop.SleepFor(m_settings.link.nWriteAndReadInterval);
    const uint32_t start = platform::GetTickCount();
    size_t total = 0;
    for (;;) {
        size_t read = 0;
        if (!port.Read(frame + total, kFrameLength - total, &read))
            return FALSE;
        ORV_LOG(LOG_DEBUG, platform::GBK("读%d字节"), static_cast<int>(read));
        total += read;
        if (total >= kFrameLength) {
            ORV_LOG_STR(LOG_DEBUG, "end ReadAllFile.");
            return TRUE;
        }
        if (platform::GetTickCount() - start >= kTransferLimitMs)
            return FALSE;
    }
}

BOOL CWatchService::FailedExchange()
{
    m_link.CountFailedExchange();
    return FALSE;
}

BOOL CWatchService::WriteAndReadFile(int nIndex, const uint8_t* pData, int nLen, uint8_t* pOut, int nUser,
                                     int nOffset)
{
    // Refused before the line is touched: a frame carries at most 4 data
    // bytes out and 8 back (6 for the status read, whose data start at byte 2).
    if (!ctl::IsOperation(nIndex) || pOut == nullptr || nOffset < 0 || nLen < 1)
        return FALSE;
    const bool isWrite = ctl::IsWriteOperation(nIndex);
    if (nLen > ctl::MaxExchangeBytes(nIndex) || (isWrite && pData == nullptr))
        return FALSE;

    uint8_t request[kFrameLength] = {};
    if (!BuildRequestFrame(nIndex, pData, nLen, nUser, nOffset, request))
        return FALSE;

    // A port lost in an exchange is searched for again; one search at a
    // time, and a thread that waited for another's search uses its result.
    // The search holds the line lock too, so no exchange writes into a probe.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!m_link.Port().IsOpen()) {
            const auto search = m_link.HoldSearch();
            if (!m_link.Port().IsOpen()) {
                const auto line = m_link.HoldLine();
                if (!FindCom())
                    return FailedExchange();
                m_link.CountRediscovery();
            }
        }

        // Passwords never reach the log: writes carry them in request bytes
        // 4 to 7, reads in the answer's data bytes.
        LogHexHiding("WriteCommand:", request, kFrameLength,
                     isWrite ? HiddenFrameBytes(nIndex, nUser, nOffset, ctl::kWriteDataAt, nLen) : std::vector<bool>());

        const auto line = m_link.HoldLine();
        // Another exchange may have lost the port while this one waited.
        if (!m_link.Port().IsOpen())
            continue;
        // A late answer or noise left on the line would shift this answer.
        m_link.Port().DiscardInput();
        if (!WriteAllFile(m_link.Port(), request)) {
            ORV_LOG(LOG_DEBUG, "WriteFile Failed.ErrorCode = %d", m_link.Port().LastError());
            CloseCom();
            return FailedExchange();
        }
        uint8_t answer[kFrameLength] = {};
        if (!ReadAllFile(m_link.Port(), answer)) {
            ORV_LOG(LOG_DEBUG, "ReadFile Failed.ErrorCode = %d", m_link.Port().LastError());
            CloseCom();
            return FailedExchange();
        }
        LogHexHiding("ReadCommand:", answer, kFrameLength,
                     isWrite ? std::vector<bool>() : HiddenFrameBytes(nIndex, nUser, nOffset, 0, nLen));
        if (ctl::Checksum(answer) != answer[ctl::kChecksumAt]) {
            // A garbled answer does not mean the controller is gone, but the
            // rest of it may still be on its way: let it arrive, then drop it.
            ORV_LOG_STR(LOG_DEBUG, platform::GBK("校验码错误！"));
            m_stop.SleepFor(kSettleMs);
            m_link.Port().DiscardInput();
            return FailedExchange();
        }
        const uint8_t* data = answer + (nIndex == ctl::OP_READ_STATUS ? ctl::kStatusDataAt : 0);
        std::memcpy(pOut + nOffset, data, static_cast<size_t>(nLen));
        return TRUE;
    }
    return FailedExchange();
}

} // namespace orv
