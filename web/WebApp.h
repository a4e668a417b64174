#pragma once
// orvweb itself: the rooms with their poll threads and picture feeds, the
// sessions, and the routes of the HTTP API and the page.
#include <memory>
#include <string>
#include <vector>

#include "web/HttpServer.h"
#include "web/Room.h"
#include "web/Sessions.h"
#include "web/Streams.h"
#include "web/VideoFeed.h"
#include "web/WebConfig.h"

namespace orv::web {

class CWebApp {
public:
    explicit CWebApp(WebConfig config);
    ~CWebApp();
    CWebApp(const CWebApp&) = delete;
    CWebApp& operator=(const CWebApp&) = delete;

    // Starts the rooms and listens. Returns an error text, or empty.
    std::string Start(const std::string& certificatePem, const std::string& keyPem);
    // What it printed as its address: "http://HOST:PORT/" or "https://...".
    std::string Url() const;
    // Ends the streams, the server, the polls and the feeds.
    void Stop();

    HttpResponse Handle(const HttpRequest& request);

private:
    int RoomOf(const HttpRequest& request) const; // -1: no such room
    bool SameOrigin(const HttpRequest& request) const;
    std::string SessionCookie(const std::string& id, bool tls) const;
    StreamAlive Alive(const HttpRequest& request, int room);

    HttpResponse Login(const HttpRequest& request);
    HttpResponse Logout(const HttpRequest& request);
    HttpResponse Readings(int room);
    HttpResponse Events(const HttpRequest& request, int room);
    HttpResponse Settings(const HttpRequest& request, int room, int user);
    HttpResponse History(const HttpRequest& request, int room);
    HttpResponse Rooms(const HttpRequest& request);
    HttpResponse VideoStatus(int room);
    HttpResponse Video(const HttpRequest& request, int room);
    HttpResponse Page() const;

    WebConfig m_config;
    CSessionTable m_sessions;
    CLoginThrottle m_throttle;
    std::vector<std::unique_ptr<CRoom>> m_rooms;
    std::vector<std::unique_ptr<CVideoFeed>> m_feeds;
    std::string m_page; // with the rooms' names
    CHttpServer m_server;
};

} // namespace orv::web
