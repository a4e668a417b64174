// Many browsers, one set of serial exchanges: the real orvweb (refresh 1 s)
// in front of a real Service on ctlsim, with 0, 1 and 50 pages open (each a
// session of its own with its event stream, and the overview's GET
// /api/rooms every 10 s as the page does). The simulator counts the
// controller requests it answers; orvweb's part is what comes above the
// service's own poll rounds.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "WebRig.h"
#include "tests/support/TempDir.h"

using namespace webtest;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kMeasureSeconds = 20;
constexpr int kPages = 50;

long Requests(const clienttest::ServiceProcessRig& rig)
{
    const std::string stats = rig.Sim("stats");
    const size_t at = stats.find("requests=");
    return at == std::string::npos ? -1 : std::atol(stats.c_str() + at + 9);
}

struct Page {
    std::string session;
    std::unique_ptr<HttpStream> events;
};

int Count(const std::string& text, const std::string& what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Controller requests a second while the pages stay open, and the fewest
// readings events a page got in that time.
void Measure(const clienttest::ServiceProcessRig& rig, int port, std::vector<Page>& pages, double* perSecond,
             int* fewestEvents)
{
    std::vector<size_t> seen;
    for (Page& p : pages) {
        p.events->ReadFor(50);
        seen.push_back(p.events->Data().size());
    }
    const long before = Requests(rig);
    const Clock::time_point t0 = Clock::now();
    int tick = 0;
    while (Clock::now() - t0 < std::chrono::seconds(kMeasureSeconds)) {
        for (Page& p : pages) {
            p.events->ReadFor(1);
            if (tick % 10 == 0) {
                HttpOptions with;
                with.cookie = p.session;
                Http(port, "GET", "/api/rooms", "", with);
            }
        }
        ++tick;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    *perSecond = static_cast<double>(Requests(rig) - before) / wall;
    *fewestEvents = pages.empty() ? 0 : 1 << 30;
    for (size_t i = 0; i < pages.size(); ++i) {
        pages[i].events->ReadFor(50);
        *fewestEvents = std::min(*fewestEvents, Count(pages[i].events->Data().substr(seen[i]), "event: readings"));
    }
}

} // namespace

int main()
{
    if (!WebProgram::Available()) {
        std::fprintf(stderr, "orvweb, Service or ctlsim not built\n");
        return 1;
    }
    orvtest::TempDir dir;
    clienttest::ServiceProcessRig rig;
    WebProgram web;
    if (const ::testing::AssertionResult started = StartRoom(dir.Path(), rig, "", web, 0, 1); !started) {
        std::fprintf(stderr, "%s\n", started.message());
        return 1;
    }
    std::vector<Page> pages;
    double rate[3] = {0, 0, 0};
    int events[3] = {0, 0, 0};
    const int counts[3] = {0, 1, kPages};
    for (int phase = 0; phase < 3; ++phase) {
        while (static_cast<int>(pages.size()) < counts[phase]) {
            // Each browser its own session, from an address of its own.
            const std::string source = "127.0.0." + std::to_string(10 + pages.size());
            Page p;
            // A login is a serial exchange too: on a line busy with the queries one may time out, and is
            // tried again (the set-up, not the figure).
            HttpOptions from;
            from.source = source;
            HttpReply login;
            for (int attempt = 0; attempt < 5 && p.session.empty(); ++attempt) {
                if (attempt)
                    std::this_thread::sleep_for(std::chrono::seconds(2));
                login = Http(web.Port(), "POST", "/api/login", "{\"user\":0,\"password\":\"123456\"}", from);
                p.session = login.SessionCookie();
            }
            if (p.session.empty()) {
                std::fprintf(stderr, "no login for page %zu: %d %s\n", pages.size() + 1, login.status,
                             login.body.c_str());
                return 1;
            }
            p.events = std::make_unique<HttpStream>(web.Port(), "/api/events", p.session);
            pages.push_back(std::move(p));
        }
        std::this_thread::sleep_for(std::chrono::seconds(3)); // the logins' own queries are done
        Measure(rig, web.Port(), pages, &rate[phase], &events[phase]);
    }
    std::printf("controller requests a second (ctlsim's count over %d s; the service's own rounds come once a\n"
                "  minute, orvweb queries it every 1 s while someone is signed in, a query a request an item):\n"
                "  no page open: %.2f/s (the service's own rounds)\n"
                "  1 page:  %.2f/s (+%.2f/s for orvweb), each page %d readings events\n"
                "  %d pages: %.2f/s (+%.2f/s for orvweb), each page at least %d readings events\n"
                "  goal: 50 pages cost the controller what one page does (once per refresh for all browsers)\n",
                kMeasureSeconds, rate[0], rate[1], rate[1] - rate[0], events[1], kPages, rate[2], rate[2] - rate[0],
                events[2]);
    pages.clear();
    web.Stop();
    rig.Stop();
    return 0;
}
