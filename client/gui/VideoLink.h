#pragma once
// What the main window needs of the video library: hand over the area the
// picture is drawn into, open a session to the service's camera, hang it
// up. MakeVideoLink gives the video library's link; tests put a double in.
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace orv::client {

class CVideoLink {
public:
    // Called on one of the library's threads with its event code and data.
    using EventHandler = std::function<int(int event, int data)>;

    virtual ~CVideoLink() = default;
    // At every configuration load: the picture's area and the library's log level.
    virtual void Configure(QWidget* area, int logLevel) = 0;
    // Registers the handler, connects and asks for the picture; false when
    // either fails (the caller then disconnects).
    virtual bool Open(const std::string& serverIp, int basePort, EventHandler handler) = 0;
    // Hangs the session up; false when that failed (the session stays).
    virtual bool Cut() = 0;
    // Closes the connection and forgets the handler.
    virtual void Disconnect() = 0;
};

std::unique_ptr<CVideoLink> MakeVideoLink();

} // namespace orv::client
