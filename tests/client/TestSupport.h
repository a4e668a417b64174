#pragma once
// Helpers of the client tests: temporary folders, a tiny message server that
// answers with fixed bytes, and running a program with captured output.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace clienttest {

// A fresh folder below TMPDIR, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

std::string ReadFileText(const std::string& path);
bool WriteFileText(const std::string& path, const std::string& text);
long FileSize(const std::string& path); // -1 when missing

// Listens on a free loopback port; every connection's request (one
// message, head-framed) is recorded and then handled by the mode.
class FakeServer {
public:
    enum class Mode {
        Reply,           // send the fixed reply, then wait for the peer to close
        CloseAfterRead,  // close without answering
        Silent,          // read, never answer, keep the connection open
    };
    FakeServer(Mode mode, std::vector<uint8_t> reply = {});
    ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    int Port() const { return m_port; }
    int Connections() const { return m_connections.load(); }
    std::vector<uint8_t> LastRequest() const;

private:
    void Serve();
    void HandleConnection(int fd);

    Mode m_mode;
    std::vector<uint8_t> m_reply;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_lastRequest;
    std::thread m_thread;
};

// A port that was free a moment ago.
int FreePort();

struct ProgramResult {
    int exitCode = -1;   // -1: killed or not started
    std::string out;
    std::string err;
};
// Runs path with args, feeding stdinText; kills it after timeoutSeconds.
ProgramResult RunProgram(const std::string& path, const std::vector<std::string>& args,
                         const std::string& stdinText = std::string(), int timeoutSeconds = 90);

// A program kept running in the background until Stop (SIGTERM, then wait).
class BackgroundProgram {
public:
    BackgroundProgram() = default;
    ~BackgroundProgram();
    bool Start(const std::string& path, const std::vector<std::string>& args, const std::string& logPath);
    // SIGTERM and wait up to timeoutSeconds (SIGKILL after that); the exit code or -1.
    int Stop(int timeoutSeconds = 20);
    bool Running() const;

private:
    int m_pid = -1;
};

// Copies a file keeping its mode bits.
bool CopyFile(const std::string& from, const std::string& to);
bool FileExists(const std::string& path);

// Waits until pred() holds or the time runs out.
template <typename Pred>
bool WaitFor(Pred pred, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 20) {
        if (pred())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// The folder the test program's log records go to (set once at start).
const std::string& LogFolder();
// All text of the log files in LogFolder().
std::string LogText();

} // namespace clienttest
