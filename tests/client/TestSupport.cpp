#include "TestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/log/Log.h"

namespace clienttest {

namespace fs = std::filesystem;

TempDir::TempDir()
{
    std::string tmpl = (fs::temp_directory_path() / "orvclient-XXXXXX").string();
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()))
        m_path = buf.data();
}

TempDir::~TempDir()
{
    if (!m_path.empty()) {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
}

std::string ReadFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFileText(const std::string& path, const std::string& text)
{
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

long FileSize(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool CopyFile(const std::string& from, const std::string& to)
{
    std::error_code ec;
    fs::create_directories(fs::path(to).parent_path(), ec);
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// ---- fake server ----

FakeServer::FakeServer(Mode mode, std::vector<uint8_t> reply) : m_mode(mode), m_reply(std::move(reply))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(m_listen, 16) != 0) {
        ADD_FAILURE() << "fake server cannot listen";
        return;
    }
    socklen_t len = sizeof(addr);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&addr), &len);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread(&FakeServer::Serve, this);
}

FakeServer::~FakeServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_listen >= 0)
        ::close(m_listen);
}

std::vector<uint8_t> FakeServer::LastRequest() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_lastRequest;
}

void FakeServer::Serve()
{
    while (!m_stop) {
        pollfd p {m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        HandleConnection(fd);
        ::close(fd);
    }
}

namespace {

// Reads exactly n bytes unless the peer closes or the server stops.
bool ReadFull(int fd, uint8_t* buf, size_t n, const std::atomic<bool>& stop)
{
    size_t got = 0;
    while (got < n && !stop) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        ssize_t r = ::recv(fd, buf + got, n - got, 0);
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return got == n;
}

} // namespace

void FakeServer::HandleConnection(int fd)
{
    uint8_t head[8];
    if (ReadFull(fd, head, sizeof(head), m_stop)) {
        uint32_t length = (uint32_t(head[0]) << 24) | (uint32_t(head[1]) << 16) | (uint32_t(head[2]) << 8) | head[3];
        std::vector<uint8_t> request(head, head + 8);
        if (length > 8 && length <= 4096) {
            request.resize(length);
            ReadFull(fd, request.data() + 8, length - 8, m_stop);
        }
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastRequest = request;
    }
    if (m_mode == Mode::CloseAfterRead)
        return;
    if (m_mode == Mode::Reply && !m_reply.empty())
        (void)::send(fd, m_reply.data(), m_reply.size(), MSG_NOSIGNAL);
    // Wait until the client closes (or the test ends).
    while (!m_stop) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        uint8_t sink[64];
        if (::recv(fd, sink, sizeof(sink), 0) <= 0)
            return;
    }
}

int FreePort()
{
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

// ---- programs ----

namespace {

pid_t Spawn(const std::string& path, const std::vector<std::string>& args, int in, int out, int err)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        ::setsid(); // no controlling terminal: prompts cannot reach the developer's tty
        ::execv(path.c_str(), argv.data());
        ::_exit(127);
    }
    return pid;
}

int WaitExit(pid_t pid, int timeoutSeconds)
{
    int status = 0;
    for (int waited = 0; waited < timeoutSeconds * 1000; waited += 10) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

} // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args, const std::string& stdinText,
                         int timeoutSeconds)
{
    TempDir io;
    const std::string inPath = io.Path() + "/in", outPath = io.Path() + "/out", errPath = io.Path() + "/err";
    WriteFileText(inPath, stdinText);
    int in = ::open(inPath.c_str(), O_RDONLY | O_CLOEXEC);
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ProgramResult result;
    if (in >= 0 && out >= 0 && err >= 0) {
        pid_t pid = Spawn(path, args, in, out, err);
        if (pid > 0)
            result.exitCode = WaitExit(pid, timeoutSeconds);
    }
    for (int fd : {in, out, err})
        if (fd >= 0)
            ::close(fd);
    result.out = ReadFileText(outPath);
    result.err = ReadFileText(errPath);
    return result;
}

BackgroundProgram::~BackgroundProgram()
{
    Stop();
}

bool BackgroundProgram::Start(const std::string& path, const std::vector<std::string>& args,
                              const std::string& logPath)
{
    int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (in >= 0 && out >= 0)
        m_pid = Spawn(path, args, in, out, out);
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ::close(out);
    return m_pid > 0;
}

bool BackgroundProgram::Running() const
{
    return m_pid > 0 && ::waitpid(m_pid, nullptr, WNOHANG) == 0;
}

int BackgroundProgram::Stop(int timeoutSeconds)
{
    if (m_pid <= 0)
        return -1;
    ::kill(m_pid, SIGTERM);
    int rc = WaitExit(m_pid, timeoutSeconds);
    m_pid = -1;
    return rc;
}

// ---- the test program's own log ----

namespace {

std::string g_logFolder;

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "orvclient-log-XXXXXX").string();
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()))
            g_logFolder = buf.data();
        orv::Log().SetLogName("tests_client");
        orv::Log().SetLogLevel(orv::LOG_DEBUG);
        orv::Log().SetLogDir(g_logFolder + "/");
    }
    void TearDown() override
    {
        orv::Log().StopLog();
        std::error_code ec;
        fs::remove_all(g_logFolder, ec);
    }
};

[[maybe_unused]] ::testing::Environment* const g_logEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace

const std::string& LogFolder()
{
    return g_logFolder;
}

std::string LogText()
{
    std::string all;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(g_logFolder, ec))
        if (entry.path().extension() == ".log")
            all += ReadFileText(entry.path().string());
    return all;
}

} // namespace clienttest
