/*
 * Gives the client tests a scripted TCP server, programs run in the foreground or background,
 * small file helpers and a log of their own. FakeServer runs one thread that accepts a connection,
 * reads a head-framed request, records it and then acts on the current mode until the peer closes.
 * The test thread shares the recorded request and the replies by type with it under m_lock, while
 * mode, stop flag and connection count are atomics. The log environment registers itself before
 * main and sets the log folder and the XDG folders before the first test runs.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ByteOrder.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>

#include "common/log/Log.h"

namespace clienttest {

namespace fs = std::filesystem;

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
    // A failure here is not looked at: without the folder the copy below fails too and returns
    // false.
    fs::create_directories(fs::path(to).parent_path(), ec);
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
}

// ---- fake server ----

FakeServer::FakeServer(Mode mode, std::vector<uint8_t> reply) : m_mode(mode), m_reply(std::move(reply))
{
    m_listen = orvtest::ListenLoopback(&m_port);
    if (m_listen < 0) {
        ADD_FAILURE() << "fake server cannot listen";
        return;
    }
    // Started last, once the socket listens and the members Serve uses are set up. After a failed
    // listen there is no thread, which is why the destructor asks joinable().
    m_thread = std::thread(&FakeServer::Serve, this);
}

FakeServer::~FakeServer()
{
    // The order matters: flag, join, then close. The thread still polls m_listen until it is
    // joined, and closing earlier could hand it a reused descriptor number.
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
        // The 50 ms timeout bounds how long a set m_stop goes unseen, as nothing else wakes the
        // thread.
        pollfd p {m_listen, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        ++m_connections;
        // Handled on this same thread, so a second client waits in the listen backlog until the
        // first connection ends.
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
        // 0 means the peer closed, a negative value an error; either way the rest will not come.
        if (r <= 0)
            return false;
        got += static_cast<size_t>(r);
    }
    return got == n;
}

} // namespace

void FakeServer::ReplyTo(uint32_t type, std::vector<uint8_t> reply)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_replies[type] = std::move(reply);
}

void FakeServer::HandleConnection(int fd)
{
    uint8_t head[8];
    std::vector<uint8_t> reply = m_reply;
    if (ReadFull(fd, head, sizeof(head), m_stop)) {
        uint32_t length = orv::GetBe32(head);
        std::vector<uint8_t> request(head, head + 8);
        // The length counts the 8-byte head: 13 means 5 more bytes to read. A length of 8 or less,
        // or above 4096, leaves just the head recorded.
        if (length > 8 && length <= 4096) {
            request.resize(length);
            // The result is ignored, so a request cut short is still recorded at its full length,
            // with zeros for the bytes that did not arrive.
            ReadFull(fd, request.data() + 8, length - 8, m_stop);
        }
        // Held to the end of this block, so it covers both the recorded request and the lookup in
        // m_replies.
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastRequest = request;
        // The type is big-endian in bytes 4 to 7: 00 00 00 03 gives 3.
        const uint32_t type = (uint32_t(head[4]) << 24) | (uint32_t(head[5]) << 16) | (uint32_t(head[6]) << 8) | head[7];
        if (auto it = m_replies.find(type); it != m_replies.end())
            reply = it->second;
    }
    // Read after the request, so a SwitchMode made while a client is connected but has not sent
    // yet already applies to it.
    const Mode mode = m_mode;
    if (mode == Mode::CloseAfterRead)
        return;
    if (mode == Mode::Reply && !reply.empty())
        (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    // Wait until the client closes (or the test ends).
    while (!m_stop) {
        pollfd p {fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0)
            continue;
        uint8_t sink[64];
        // Bytes sent after the first request are thrown away; they are neither recorded nor
        // answered.
        if (::recv(fd, sink, sizeof(sink), 0) <= 0)
            return;
    }
}

// ---- programs ----

namespace {

std::vector<std::string> Argv(const std::string& path, const std::vector<std::string>& args)
{
    std::vector<std::string> argv {path};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

} // namespace

ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args, const std::string& stdinText,
                         int timeoutSeconds)
{
    orvtest::TempDir io("orvclient");
    orvtest::ChildIo files;
    files.inPath = io.File("in");
    files.outPath = io.File("out");
    files.errPath = io.File("err");
    files.newSession = true; // prompts cannot reach the developer's tty
    ProgramResult result;
    orvtest::Child child;
    // When the input file cannot be written or the program does not start, exitCode keeps its -1.
    if (orvtest::WriteAll(files.inPath, stdinText) && child.Start(Argv(path, args), files))
        result.exitCode = child.WaitOrKill(timeoutSeconds * 1000);
    result.out = orvtest::ReadAll(files.outPath);
    result.err = orvtest::ReadAll(files.errPath);
    return result;
}

BackgroundProgram::~BackgroundProgram()
{
    Stop();
}

bool BackgroundProgram::Start(const std::string& path, const std::vector<std::string>& args,
                              const std::string& logPath)
{
    orvtest::ChildIo io;
    io.outPath = logPath;
    io.errPath.clear(); // stderr to the same log
    io.newSession = true;
    m_started = m_child.Start(Argv(path, args), io);
    return m_started;
}

bool BackgroundProgram::Running() const
{
    return m_started && m_child.Running();
}

int BackgroundProgram::Stop(int timeoutSeconds)
{
    if (!m_started)
        return -1;
    // Cleared first, so a second Stop, such as the destructor's after an explicit one, returns -1
    // without signalling again.
    m_started = false;
    m_child.Signal(SIGTERM);
    return m_child.WaitOrKill(timeoutSeconds * 1000);
}

// ---- the test program's own log ----

namespace {

const char* const kLogName = "tests_client";
std::string g_logFolder;
std::unique_ptr<orvtest::TempDir> g_logDir;

class LogEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        g_logDir = std::make_unique<orvtest::TempDir>("orvclient-log");
        g_logFolder = g_logDir->Path();
        orv::Log().SetLogName(kLogName);
        orv::Log().SetLogLevel(orv::LOG_DEBUG);
        orv::Log().SetLogDir(g_logFolder + "/");
        // The operator's own folders, for this program and every program it
        // starts: a tester's ~/.config/orvelle/client.ini never reaches the tests.
        ::setenv("XDG_CONFIG_HOME", (g_logFolder + "/config").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (g_logFolder + "/state").c_str(), 1);
    }
    void TearDown() override
    {
        // The log is stopped before its folder is deleted, so no record is written into a folder
        // that is gone.
        orv::Log().StopLog();
        g_logDir.reset();
    }
};

// Runs during static initialization, ahead of RUN_ALL_TESTS. GoogleTest owns the environment and
// deletes it.
[[maybe_unused]] ::testing::Environment* const g_logEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

} // namespace

const std::string& LogFolder()
{
    return g_logFolder;
}

std::string LogText()
{
    return orvtest::LogText(g_logFolder, kLogName);
}

std::string LogTextIn(const std::string& folder)
{
    // Every log of the folder, whatever program wrote it.
    return orvtest::LogText(folder, "");
}

} // namespace clienttest
