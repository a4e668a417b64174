#pragma once
// Helpers of the client tests: a tiny message server that answers with fixed
// bytes, and running a program with captured output.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Child.h"
#include "tests/support/Files.h"
#include "tests/support/LocalPorts.h"
#include "tests/support/LogFiles.h"
#include "tests/support/TempDir.h"
#include "tests/support/Wait.h"

namespace clienttest {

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
    // How the next connections are handled (e.g. silent after a login).
    void SwitchMode(Mode mode) { m_mode = mode; }
    // In Reply mode, requests of this message type get this reply instead.
    void ReplyTo(uint32_t type, std::vector<uint8_t> reply);
    int Connections() const { return m_connections.load(); }
    std::vector<uint8_t> LastRequest() const;

private:
    void Serve();
    void HandleConnection(int fd);

    std::atomic<Mode> m_mode;
    std::vector<uint8_t> m_reply;
    std::map<uint32_t, std::vector<uint8_t>> m_replies; // guarded by m_lock
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_connections{0};
    mutable std::mutex m_lock;
    std::vector<uint8_t> m_lastRequest;
    std::thread m_thread;
};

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
    pid_t Pid() const { return m_child.Pid(); }

private:
    orvtest::Child m_child;
    bool m_started = false;
};

// Copies a file keeping its mode bits.
bool CopyFile(const std::string& from, const std::string& to);
bool FileExists(const std::string& path);

// The folder the test program's log records go to (set once at start).
const std::string& LogFolder();
// All text of the test program's log files in LogFolder().
std::string LogText();
// All text of the .log files in a folder.
std::string LogTextIn(const std::string& folder);

} // namespace clienttest
