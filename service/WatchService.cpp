// The service object: construction, the service manager's entry points, the
// start-up order in Run and the shut-down order in Stop.
#include "service/WatchService.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "common/log/Log.h"
#include "common/msg/Messages.h"
#include "platform/CodePage.h"
#include "platform/ModulePath.h"
#include "platform/SerialPortList.h"

namespace orv {

namespace {

// Reached by the static entry points, the threads and the message handler.
std::atomic<CWatchService*> g_pService{nullptr};

// Operator connections served at once; the operator port's replies' send limit.
constexpr size_t kMaxOperatorConnections = 32;
constexpr long kReplySendSeconds = 5;
// A failed search for the controller waits this long before the next one.
constexpr int kDiscoveryPauseMs = 1000;

// " on 192.168.1.10" for a failure record, nothing for every address.
std::string ListenedOn(const std::string& address)
{
    return address.empty() ? std::string() : " on " + address;
}

template <typename Fn>
bool StartThread(std::thread* thread, const char* name, Fn fn, CWatchService* self)
{
    try {
        *thread = std::thread(fn, self);
        return true;
    } catch (const std::system_error& e) {
        ORV_LOG(LOG_ERROR, "start %s Failed,ErrorCode = %d", name, e.code().value());
        return false;
    }
}

} // namespace

CWatchService::CWatchService(const std::string& programFolder)
    : m_strServiceName("Service"),
      m_strProgramFolder(programFolder.empty() ? platform::GetModuleFolder() : programFolder),
      m_fnNow([] { return std::time(nullptr); }),
      m_nQueryInterval(1),
      m_requests(m_TcpConn, *this, *this, m_settings.server, m_stop)
{
    std::memcpy(m_byCommand, CommandTable(), sizeof m_byCommand);
    Log().SetLogName("server");
    Log().SetLogLevel(LOG_DEBUG);
    Log().SetLogDir(LogFolder());
    g_pService = this;
}

CWatchService::~CWatchService()
{
    m_stop.Raise();
    if (m_thQuery.joinable())
        m_thQuery.join();
    if (m_thOperLog.joinable())
        m_thOperLog.join();
    // No connection handler or feed session may outlive the members it uses.
    m_VideoComm.StopServer();
    m_TcpConn.StopServer();
    m_TcpConn.EndConnections();
    Log().StopLog();
    m_operLog.Close();
    CloseCom();
    m_pFwProfile.reset();
    CWatchService* expected = this;
    g_pService.compare_exchange_strong(expected, nullptr);
}

CWatchService* CWatchService::Instance()
{
    return g_pService;
}

void CWatchService::ShowMessageBox(const char* utf8Text)
{
    std::fprintf(stderr, "%s\n", utf8Text);
    std::fflush(stderr);
    ORV_LOG_STR(LOG_ERROR, platform::Utf8ToGbk(utf8Text));
}

BOOL CWatchService::RunAsService()
{
    const platform::SERVICE_TABLE_ENTRY table[] = {
        {m_strServiceName.c_str(), &CWatchService::ServiceMain},
        {nullptr, nullptr},
    };
    if (!platform::StartServiceCtrlDispatcher(table)) {
        ORV_LOG_STR(LOG_DEBUG, "StartServiceCtrlDispatcher failed!");
        return 0;
    }
    return 1;
}

void CWatchService::ServiceMain(int /*argc*/, char** /*argv*/)
{
    CWatchService* self = Instance();
    if (self == nullptr)
        return;
    platform::SERVICE_STATUS_HANDLE handle =
        platform::RegisterServiceCtrlHandler(self->m_strServiceName.c_str(), &CWatchService::ServiceCtrlHandler);
    self->m_status.SetHandle(handle);
    if (handle == nullptr) {
        ORV_LOG_STR(LOG_DEBUG, "Start Server Failed!");
        ShowMessageBox("启动服务失败!");
        return;
    }
    constexpr uint32_t kAccepted = platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN;
    self->m_status.Report(platform::SERVICE_START_PENDING, 0);
    // Reported running before Run has done any work, as the manager expects.
    self->m_status.Report(platform::SERVICE_RUNNING, kAccepted);
    self->Run();
    self->m_status.Report(platform::SERVICE_STOPPED, kAccepted);
}

void CWatchService::ServiceCtrlHandler(uint32_t control)
{
    CWatchService* self = Instance();
    if (self == nullptr)
        return;
    switch (control) {
    case platform::SERVICE_CONTROL_STOP:
        ORV_LOG_STR(LOG_DEBUG, "server stop!");
        self->Stop();
        break;
    case platform::SERVICE_CONTROL_PAUSE:
        ORV_LOG_STR(LOG_DEBUG, "server pause!");
        break;
    case platform::SERVICE_CONTROL_CONTINUE:
        ORV_LOG_STR(LOG_DEBUG, "server continue!");
        break;
    default:
        break;
    }
}

void CWatchService::Run()
{
    ORV_LOG_STR(LOG_DEBUG, "Enter CWatchService::Run()");
    // A stop that came before Run got here must not be forgotten.
    m_stop.ClearUnlessRaised();

    m_settings = ReadServiceSettings(ConfigPath(), ProgramFolder());
    ORV_LOG(LOG_DEBUG, platform::GBK("写串口与读串口之间的间隔:%d毫秒"), m_settings.link.nWriteAndReadInterval);
    // Ports that can never work are known before the search begins.
    const std::string invalid = InvalidPortSetting(m_settings);
    if (!invalid.empty()) {
        FailStart(kExitBadSetting, invalid);
        return;
    }

    // Nothing else starts before the controller has answered.
    while (!m_stop.Raised()) {
        const SerialSearchSettings search = ReadSerialSearchSettings(ConfigPath());
        m_controllerStatus.Searching(platform::ListSerialPorts(search.strPorts, search.bScan).ports);
        BOOL found;
        {
            const auto search = m_link.HoldSearch();
            const auto line = m_link.HoldLine();
            found = FindCom();
        }
        if (found)
            break;
        // Without a pause a machine with no port at all would spin and flood the log.
        if (SleepUnlessStopped(kDiscoveryPauseMs))
            break;
    }
    if (m_stop.Raised())
        return;
    m_controllerStatus.Polling(m_link.PortName(), m_nQueryInterval);

    FwInitialize();
    FwAddApp(platform::GetModuleFileName().c_str());

    // The record count must be known before the first request.
    LoadOperatorLogCount();

    const MessageServerSettings& server = m_settings.server;
    const int port = server.nPort;
    ORV_LOG_STR(LOG_DEBUG, "m_TcpConn.Init()");
    if (!m_TcpConn.Init())
        ORV_LOG(LOG_DEBUG, "m_TcpConn.Init() Failed,ErrorCode = %s", m_TcpConn.GetErrorText().c_str());
    ORV_LOG(LOG_DEBUG, platform::GBK("服务端口:%d"), port);
    ORV_LOG_STR(LOG_DEBUG, "m_TcpConn.StartServer()");
    uint32_t listenAddress = 0;
    ParseListenAddress(server.strListenAddress, &listenAddress);
    m_TcpConn.SetListenAddress(listenAddress);
    // A reply to a peer that does not read gives up after 5 s.
    m_TcpConn.SetTimeOut(kReplySendSeconds, 0);
    m_TcpConn.SetMaxConnections(kMaxOperatorConnections);
    m_TcpConn.SetRefusalNotice([](unsigned long refused) {
        ORV_LOG(LOG_ERROR, "operator port: %u connections closed at once, %u are served at a time",
                static_cast<unsigned>(refused), static_cast<unsigned>(kMaxOperatorConnections));
    });
    if (!m_TcpConn.StartServer(port, [](SOCKET s) { CWatchService::HandleMsg(s); })) {
        ORV_LOG(LOG_DEBUG, "m_TcpConn.StartServer() Failed,ErrorCode = %s",
                m_TcpConn.GetErrorText().c_str());
        FailStart(kExitStartFailed, "[serverparam] serverport=" + std::to_string(port) + ListenedOn(server.strListenAddress) +
                                        ": the port cannot be listened on: " + m_TcpConn.GetErrorText());
        return;
    }
    m_nServerPort = m_TcpConn.GetBoundPort();

    // Without its camera feed the service does not run.
    if (!StartCameraFeed()) {
        FailStart(kExitStartFailed, "[BaseParam] BasePort=" + std::to_string(m_settings.camera.nBasePort) +
                                        ListenedOn(m_settings.camera.strListenAddress) +
                                        ": the camera feed cannot listen on the port");
        return;
    }

    ApplyRecordSettings(m_settings.record, m_settings.poll);
    UpdateOperatorLogFile();

    m_watchers.Start(m_settings.notify, m_settings.metrics);
    StartThread(&m_thOperLog, "OperatorLogThread", &CWatchService::OperatorLogThread, this);
    StartThread(&m_thQuery, "QueryParamThread", &CWatchService::QueryParamThread, this);

    m_stop.Wait();

    // The threads see the stop at their next wait; none outlives Run.
    if (m_thQuery.joinable())
        m_thQuery.join();
    if (m_thOperLog.joinable())
        m_thOperLog.join();
    m_watchers.Stop();
    ORV_LOG_STR(LOG_DEBUG, "End CWatchService::Run()");
}

void CWatchService::Stop()
{
    ORV_LOG_STR(LOG_DEBUG, "start CWatchService::Stop()");
    m_stop.Raise();
    m_VideoComm.StopServer();
    m_TcpConn.StopServer();
    m_status.Report(platform::SERVICE_STOPPED, platform::SERVICE_ACCEPT_STOP | platform::SERVICE_ACCEPT_SHUTDOWN);
    FwRemoveApp(platform::GetModuleFileName().c_str());
    m_pFwProfile.reset();
    ORV_LOG_STR(LOG_DEBUG, "End CWatchService::Stop()");
}

void CWatchService::FailStart(int exitCode, const std::string& cause)
{
    m_nExitCode = exitCode;
    ORV_LOG(LOG_ERROR, "Service does not start: %s", cause.c_str());
    std::fprintf(stderr, "Service: %s\n", cause.c_str());
    std::fflush(stderr);
}

unsigned long CWatchService::OperatorRecordCount()
{
    return m_operLog.Count();
}

} // namespace orv
