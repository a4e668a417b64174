#pragma once
// A running service in-process on a simulated controller, and a raw client
// that talks to it with the message set.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/msg/Messages.h"
#include "common/net/TcpConn.h"
#include "platform/CodePage.h"
#include "service/WatchService.h"
#include "tests/support/Files.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"
#include "tools/ctlsim/Simulator.h"

namespace orvtest {

// The header line of "UserOper.log" for a count, as stored (GBK, CR LF).
inline std::string OperHeader(unsigned count)
{
    char digits[16];
    std::snprintf(digits, sizeof digits, "%10u", count);
    return platform::Utf8ToGbk("记录总条数:") + digits + "\r\n";
}

// The operation texts (GBK, without their zero padding) of "UserOper.log".
inline std::vector<std::string> OperTexts(const std::string& logPath)
{
    std::vector<std::string> texts;
    const std::string file = ReadAll(logPath);
    for (size_t p = 23; p + 72 <= file.size(); p += 72)
        texts.push_back(std::string(file.c_str() + p + 25));
    return texts;
}

// The log facility writes its records on its own thread: look for a text in
// the service's log files until it shows up or the time is up.
inline bool WaitForLogText(const std::string& folder, const std::string& text, int timeoutMs = 5000)
{
    auto found = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind("server", 0) == 0 && ReadAll(entry.path().string()).find(text) != std::string::npos)
                return true;
        }
        return false;
    };
    return WaitFor(found, timeoutMs, 50);
}

// One client connection; it may carry several requests in turn.
class Client {
public:
    explicit Client(int port, long timeoutSeconds = 15)
    {
        m_bConnected = m_conn.Init() && m_conn.ConnectToServer("127.0.0.1", port);
        m_conn.SetTimeOut(timeoutSeconds, 0);
    }
    ~Client() { m_conn.Close(); }

    bool Connected() const { return m_bConnected; }
    bool Send(const std::vector<uint8_t>& message)
    {
        return m_bConnected &&
               m_conn.SendMsg(reinterpret_cast<const char*>(message.data()), m_conn.m_hConnSocket,
                              static_cast<int>(message.size()));
    }
    // The next reply, read as the client reads one: its length, then all of it.
    bool Receive(std::vector<uint8_t>* reply)
    {
        int length = 0;
        if (!m_bConnected || !m_conn.RecvMsg(nullptr, m_conn.m_hConnSocket, -1, &length) || length < 12 ||
            length > static_cast<int>(orv::msg::kMaxServiceMessage))
            return false;
        reply->assign(static_cast<size_t>(length), 0);
        return m_conn.RecvMsg(reinterpret_cast<char*>(reply->data()), m_conn.m_hConnSocket, length, &length);
    }
    bool Request(const std::vector<uint8_t>& message, std::vector<uint8_t>* reply)
    {
        return Send(message) && Receive(reply);
    }
    std::string Error() const { return m_conn.GetErrorText(); }

private:
    orv::CTcpConn m_conn;
    bool m_bConnected = false;
};

// The result code of a request on a connection of its own; -1 when no reply came.
inline long long ResultOf(int port, const std::vector<uint8_t>& request, std::vector<uint8_t>* replyOut = nullptr)
{
    Client client(port);
    std::vector<uint8_t> reply;
    uint32_t result = 0;
    if (!client.Request(request, &reply) || !orv::msg::ReadResult(reply.data(), reply.size(), &result))
        return -1;
    if (replyOut != nullptr)
        *replyOut = reply;
    return result;
}

struct RigOptions {
    bool paced = false;
    int writeAndReadInterval = 0;
    int timeInterval = 60;       // minutes: the poll stays out of the way after its first round
    bool waitFirstPoll = true;
    uint8_t passwordMask = 0x5A;
    std::string extraIni;        // more sections for config.ini
};

// A port no one listens on now: bound to port 0 and let go.
inline int FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(s);
    return port;
}

// Whether some socket listens on the TCP port, from /proc/net/tcp, so that
// finding out takes no connection (the service accepts one a second).
inline bool WaitForListen(int port, int timeoutMs)
{
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    auto listening = [&] {
        std::ifstream in("/proc/net/tcp");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "0A" && local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0)
                return true;
        }
        return false;
    };
    return WaitFor(listening, timeoutMs);
}

// Simulator plus a service running on a thread of its own.
class ServiceRig {
public:
    ~ServiceRig() { Stop(); }

    bool Start(const RigOptions& options = RigOptions())
    {
        if (m_dir.Path().empty())
            return false;
        const std::string link = m_dir.File("ctl");
        ctlsim::Options simOptions;
        simOptions.linkPath = link;
        simOptions.paced = options.paced;
        std::string error;
        if (!sim.Start(simOptions, &error))
            return false;
        port = FreePort();
        if (port <= 0)
            return false;
        std::ostringstream ini;
        ini << "[ComPort]\nscan=0\nports=" << link << "\n"
            << "[serverparam]\nserverport=" << port << "\n"
            << "passwordmask=" << static_cast<int>(options.passwordMask) << "\n"
            << "[TimeInterVal]\nWriteAndReadInterval=" << options.writeAndReadInterval
            << "\ntimeinterval=" << options.timeInterval << "\n"
            << options.extraIni;
        WriteAll(m_dir.File("conf/config.ini"), ini.str());

        svc = std::make_unique<orv::CWatchService>(m_dir.Path());
        orv::CWatchService* s = svc.get();
        m_runner = std::thread([s] { s->Run(); });
        // Watched from outside: the service's members belong to its threads.
        if (!WaitForListen(port, 20000))
            return false;
        if (options.waitFirstPoll)
            WaitForQuietLine();
        return true;
    }

    // The poll's first round is over when the line has been quiet a while.
    void WaitForQuietLine()
    {
        uint64_t last = sim.GetStats().requests;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int quiet = 0;
        while (quiet < 5 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            uint64_t now = sim.GetStats().requests;
            quiet = (now == last && now > 13) ? quiet + 1 : 0;
            last = now;
        }
    }

    void Stop()
    {
        if (svc) {
            svc->Stop();
            if (m_runner.joinable())
                m_runner.join();
            svc.reset();
        }
        sim.Stop();
    }

    std::string OperLogPath() const { return m_dir.File("data/log/UserOper.log"); }
    std::string LogFolder() const { return m_dir.File("data/log"); }

    ctlsim::Simulator sim;
    std::unique_ptr<orv::CWatchService> svc;
    int port = 0;

private:
    TempDir m_dir;
    std::thread m_runner;
};

} // namespace orvtest
