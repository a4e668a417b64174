#pragma once
// CWatchService: the one object that holds the monitoring service's state:
// its status towards the service manager, the controller's serial port, the
// message server for operators, the record settings and the record files.
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "common/controller/ControllerProtocol.h"
#include "common/net/TcpConn.h"
#include "common/paramlog/PollReadings.h"
#include "lumacast/CommunicateInterface.h"
#include "platform/Event.h"
#include "platform/Firewall.h"
#include "platform/SerialPort.h"
#include "platform/ServiceHost.h"
#include "platform/TextFile.h"
#include "service/ControllerLink.h"
#include "service/OperatorRecordState.h"
#include "service/ControllerStatus.h"
#include "service/PollWatchers.h"
#include "service/RequestHandler.h"
#include "service/RequestPorts.h"
#include "service/StatusReporter.h"
#include "service/StopSignal.h"
#include "service/ServiceSettings.h"

namespace orv {

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

class CWatchService final : public IControllerAccess, public IOperatorRecord {
public:
    // programFolder: where conf/ and data/ live; empty means the program's own folder.
    explicit CWatchService(const std::string& programFolder = std::string());
    ~CWatchService();
    CWatchService(const CWatchService&) = delete;
    CWatchService& operator=(const CWatchService&) = delete;

    static CWatchService* Instance();

    // ---- host and lifecycle ----
    BOOL RunAsService();
    static void ServiceMain(int argc, char** argv);
    static void ServiceCtrlHandler(uint32_t control);
    void Run();
    void Stop();
    int FwInitialize();
    int FwIsAppEnabled(const char* path, int* enabled);
    int FwAddApp(const char* path);
    int FwRemoveApp(const char* path);
    // A service has no desktop: a message box goes to stderr (UTF-8) and the log.
    static void ShowMessageBox(const char* utf8Text);
    // 0 after a clean stop; kExitBadSetting or kExitStartFailed when Run
    // could not start the service.
    int ExitCode() const { return m_nExitCode; }

    // ---- controller serial link ----
    BOOL FindCom();
    BOOL ProbeCom(const std::string& path);
    BOOL OpenCom(const std::string& strComName);
    BOOL CloseCom();
    BOOL WriteAllFile(platform::CSerialPort& port, const uint8_t* frame);
    BOOL ReadAllFile(platform::CSerialPort& port, uint8_t* frame);
    // Refuses nLen above 6 for index 26, above 8 for other reads and above 4
    // for writes before touching the line.
    BOOL WriteAndReadFile(int nIndex, const uint8_t* pData, int nLen, uint8_t* pOut, int nUser, int nOffset) override;

    // ---- controller commands ----
    // The controller's address byte of each operation index 0 to 26.
    static const uint8_t* CommandTable();
    BOOL GetWriteComString(int nLen, int nIndex, uint8_t* pFrame, const uint8_t* pData);
    // The whole 9-byte request of one exchange: GetWriteComString, the user
    // and offset added to the address, the checksum. False when refused.
    BOOL BuildRequestFrame(int nIndex, const uint8_t* pData, int nLen, int nUser, int nOffset, uint8_t* pFrame);
    // USER_EXISTS, USER_NOT_FOUND or USER_CHECK_FAILED (IControllerAccess).
    int CheckUserExist(int nUser) override;

    // ---- periodic query and parameter log ----
    static int QueryParamThread(CWatchService* self);
    // One poll round: 13 exchanges, the line appended, the retention pass.
    // False when no line was appended (an exchange failed, or the file).
    BOOL QueryParamRound();
    BOOL ReadQueryParams(QueryParamResult* result);
    // The line of a round that read every reading, with its line end.
    std::string BuildQueryParamLine(const PollRoundReport& round) const;
    static std::string GetAlarmText(int code);
    BOOL UpdateQueryParamLogFile();

    // ---- request handling ----
    // One accepted operator connection, served by the request handler.
    static void HandleMsg(SOCKET hSocket);

    // ---- user operation log ----
    int WriteOperatorLog(uint8_t* pRecord) override;
    void RecordUpdateOperation(uint32_t nType, const uint8_t* pData, uint32_t nIndex, int nOperator, int nTarget,
                               int nLen) override;
    void LoadRecordConfig();
    int UpdateOperatorLogFile();
    static int OperatorLogThread(CWatchService* self);
    // Reads the record count from the header of "UserOper.log".
    void LoadOperatorLogCount();
    // The four record settings from the configuration, without a pass.
    void ReadRecordSettings();
    void ApplyRecordSettings(const RecordSettings& record, const PollSettings& poll);
    // The retention pass; *pbFileError tells a file that could not be
    // opened, read or written from a pass that only did nothing.
    int TrimOperatorLog(bool* pbFileError);

    // ---- paths and settings ----
    std::string ProgramFolder() const { return m_strProgramFolder; }
    std::string ConfigPath() const { return m_strProgramFolder + "/conf/config.ini"; }
    std::string LogFolder() const { return m_strProgramFolder + "/data/log/"; }
    // The local time source; tests replace it before anything runs.
    void SetClock(std::function<std::time_t()> now) { m_fnNow = std::move(now); }
    // Waits up to ms, cut short by Stop. True when stopped.
    bool SleepUnlessStopped(int ms) { return m_stop.SleepFor(ms); }
    bool Stopping() const { return m_stop.Raised(); }

    // ---- camera feed ----
    // Configures the video library's server from [BaseParam] and starts it
    // on "BasePort"; false when it cannot listen.
    BOOL StartCameraFeed();
    // The library's events, on its threads: a video request opens the camera.
    static void VideoCallBack(int nEvent, void* pData);
    // The message server's port once Run has started it (0 before). Set
    // after the settings Run reads, so a thread that sees it sees them too.
    int ServerPort() const { return m_nServerPort; }

    // ---- the owned pieces, as tests and the handlers see them ----
    // The settings Run reads; tests hand them in instead of a file.
    const ServiceSettings& Settings() const { return m_settings; }
    void ApplySettings(const ServiceSettings& settings) { m_settings = settings; }
    bool ControllerPortOpen() const override { return m_link.Port().IsOpen(); }
    std::string ControllerPortName() const { return m_link.PortName(); }
    // The port itself, for the transfers WriteAllFile and ReadAllFile.
    platform::CSerialPort& ControllerPort() { return m_link.Port(); }
    unsigned long OperatorRecordCount();
    int RecordMode() const { return m_operLog.Retention().nMode; }
    int RecordLimit() const { return m_operLog.Retention().nRecordsKept; }
    // The state last reported to the service manager (0 before the first report).
    uint32_t ServiceState() const { return m_status.CurrentState(); }
    // Whether the poll or the record thread has not been joined yet.
    bool WorkerThreadsLeft() const { return m_thQuery.joinable() || m_thOperLog.joinable(); }
    bool FirewallProfileOpen() const { return m_pFwProfile != nullptr; }
    // The cutoff of the parameter log's last retention pass, which runs once
    // for each new cutoff; forgetting it makes the next round run one.
    const std::string& QueryLogCutoff() const { return m_strQueryLogCutoff; }
    void ForgetQueryLogCutoff() { m_strQueryLogCutoff.clear(); }

private:
    // A start that cannot go on: an ERROR record, one line on stderr, the exit status.
    void FailStart(int exitCode, const std::string& cause);
    // Counts an exchange that touched the line and got no valid answer.
    BOOL FailedExchange();
    // A round to the watchers, with the link's counters and the next pause.
    void ReportRound(PollRoundReport round);
    BOOL AppendQueryParamLine(const std::string& line);
    // The parameter log's retention pass; *fileError tells a file that
    // could not be read, written or replaced.
    int QueryLogRetentionPass(bool* fileError);

    // The service thread writes these in Run before it starts the other
    // threads, unless their own comment says more.
    std::string m_strServiceName;
    std::string m_strProgramFolder;
    std::function<std::time_t()> m_fnNow;
    StopSignal m_stop;
    StatusReporter m_status;
    std::atomic<int> m_nQueryInterval;     // minutes; re-read by the record thread
    std::string m_strQueryLogCutoff;       // poll thread only
    CTcpConn m_TcpConn;                    // shared by every connection thread
    CCommunicateInterface m_VideoComm;     // the camera feed; its callback runs on the library's threads
    uint8_t m_byCommand[ctl::kLastOperation + 1];
    std::shared_ptr<platform::IFirewallProfile> m_pFwProfile;
    std::thread m_thOperLog;     // started and joined by Run
    std::thread m_thQuery;
    std::atomic<int> m_nServerPort{0};
    std::atomic<int> m_nExitCode{0};

    ServiceSettings m_settings;
    ControllerLink m_link;
    OperatorRecordState m_operLog;
    PollWatchers m_watchers;     // started and stopped by Run, fed by the poll thread
    CControllerStatus m_controllerStatus; // the STATUS= line: Run's search, then the poll thread
    CRequestHandler m_requests;  // on every connection thread; gets only what it uses
};

} // namespace orv
