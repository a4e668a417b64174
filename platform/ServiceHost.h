#pragma once
// The service control manager's part, on Linux: the dispatcher runs the
// service in the foreground, ServiceMain on a service thread of its own; the
// calling (main) thread turns SIGTERM and SIGINT into the stop control,
// SIGUSR1 into pause and SIGUSR2 into continue, and calls the registered
// control handler for each. Status reports go to systemd with the notify
// protocol (one datagram to $NOTIFY_SOCKET) and do nothing without it.
#include <cstdint>
#include <string>

namespace platform {

enum : uint32_t {
    SERVICE_WIN32_OWN_PROCESS = 16,
    SERVICE_STOPPED = 1,
    SERVICE_START_PENDING = 2,
    SERVICE_RUNNING = 4,
    SERVICE_ACCEPT_STOP = 1,
    SERVICE_ACCEPT_SHUTDOWN = 4,
    SERVICE_CONTROL_STOP = 1,
    SERVICE_CONTROL_PAUSE = 2,
    SERVICE_CONTROL_CONTINUE = 3,
    SERVICE_CONTROL_SHUTDOWN = 5,
};

struct SERVICE_STATUS {
    uint32_t dwServiceType = 0;
    uint32_t dwCurrentState = 0;
    uint32_t dwControlsAccepted = 0;
    uint32_t dwWin32ExitCode = 0;
    uint32_t dwServiceSpecificExitCode = 0;
    uint32_t dwCheckPoint = 0;
    uint32_t dwWaitHint = 0;
};

using SERVICE_STATUS_HANDLE = void*;
using ServiceMainProc = void (*)(int argc, char** argv);
using ServiceCtrlHandlerProc = void (*)(uint32_t control);

struct SERVICE_TABLE_ENTRY {
    const char* lpServiceName;
    ServiceMainProc lpServiceProc;
};

// Runs the first entry's ServiceMain on a new thread and serves controls on
// the calling thread until that thread ends. False when the signal handling
// cannot be set up (the service then never runs).
bool StartServiceCtrlDispatcher(const SERVICE_TABLE_ENTRY* table);

// Registers the handler that receives the controls; null on failure.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandler(const char* serviceName, ServiceCtrlHandlerProc handler);

// Reports a status: RUNNING sends READY=1, STOPPED sends STOPPING=1, each
// with a STATUS= line. True also when no notify socket is set.
bool SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS& status);

// Sends one raw notify datagram ("READY=1\nSTATUS=...") to $NOTIFY_SOCKET.
bool NotifySystemd(const std::string& state);

} // namespace platform
