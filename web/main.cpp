// orvweb: the browser view of the rooms' services. Settings from
// conf/config.ini beside the program; `--listen HOST:PORT` overrides [web] listen.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "common/log/Log.h"
#include "platform/CodePage.h"
#include "platform/ModulePath.h"
#include "web/WebApp.h"
#include "web/WebConfig.h"

using namespace orv::web;

namespace {

const char kUsage[] =
    "usage: orvweb [--listen HOST:PORT]\n"
    "Serves the browser view of the service(s) named in conf/config.ini beside the program\n"
    "([serverparam], [BaseParam], [web], [rooms]). --listen overrides [web] listen.\n";

// A certificate or key file is small; anything larger is not one.
constexpr size_t kMaxPemBytes = 1024 * 1024;
// A stop ends every thread within this; a request still waiting on a
// service then is cut by the end of the process.
constexpr std::chrono::milliseconds kStopGrace {1500};

// Reading stops once the text has passed the limit, so a huge file costs at most about one buffer
// more than kMaxPemBytes. An empty file, a read error and an oversized file all return false.
bool ReadPem(const std::string& path, std::string* text)
{
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (f == nullptr)
        return false;
    text->clear();
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0 && text->size() <= kMaxPemBytes)
        text->append(buffer, n);
    const bool ok = !std::ferror(f) && text->size() <= kMaxPemBytes && !text->empty();
    std::fclose(f);
    return ok;
}

// The text is UTF-8 for stderr and converted to GBK for the log. The result is main's exit code: 1
// for a failed start, against 2 for wrong arguments.
int Fail(const std::string& text)
{
    std::fprintf(stderr, "orvweb: %s\n", text.c_str());
    ORV_LOG_STR(orv::LOG_ERROR, platform::Utf8ToGbk(text));
    orv::Log().StopLog();
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string listen;
    for (int i = 1; i < argc; ++i) {
        // A trailing --listen without a value fails this test and ends in the usage text with code
        // 2. When the option is repeated, the last one wins.
        if (std::strcmp(argv[i], "--listen") == 0 && i + 1 < argc) {
            listen = argv[++i];
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(kUsage, stdout);
            return 0;
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }

    // SIGINT and SIGTERM are taken by sigwait below, never by another thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // Threads inherit the mask of the thread that creates them, so this must come before any are
    // started; otherwise one of them could take the signal and its default action would end the
    // process.
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    // Writing to a connection the peer has closed then fails with EPIPE instead of killing the
    // process.
    signal(SIGPIPE, SIG_IGN);

    orv::Log().SetLogName("orvweb");
    orv::Log().SetLogLevel(orv::LOG_INFO);

    WebConfig config;
    const std::string error = LoadWebConfig(platform::GetModuleFolder(), &config);
    if (!error.empty())
        return Fail(error);
    // The override comes after the load, so a malformed [web] listen still fails even when
    // --listen is given.
    if (!listen.empty() && !ParseListen(listen, &config.strListenHost, &config.nListenPort)) {
        std::fprintf(stderr, "orvweb: --listen needs HOST:PORT\n%s", kUsage);
        return 2;
    }
    std::string certificate, key;
    // One test is enough, because LoadWebConfig refuses a certificate without a key and the
    // reverse. With neither, both strings reach Start empty.
    if (!config.strCertificate.empty()) {
        if (!ReadPem(config.strCertificate, &certificate))
            return Fail("cannot read the certificate " + config.strCertificate);
        if (!ReadPem(config.strKey, &key))
            return Fail("cannot read the key " + config.strKey);
    }

    auto app = std::make_unique<CWebApp>(config);
    const std::string started = app->Start(certificate, key);
    key.assign(key.size(), '\0');
    if (!started.empty())
        return Fail(started);
    const std::string url = app->Url();
    ORV_LOG_STR(orv::LOG_INFO, "listening " + url);
    std::printf("listening %s\n", url.c_str());
    // Stdout is fully buffered when it is a pipe or file, so without this a program waiting for
    // the address would not see it.
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    ORV_LOG_STR(orv::LOG_INFO, "stopping on signal " + std::to_string(sig));
    // Stop runs on its own thread so that the wait can time out. The future of a std::async call
    // would block in its destructor until Stop returned.
    std::packaged_task<void()> stopping([&app] { app->Stop(); });
    std::future<void> stopped = stopping.get_future();
    std::thread stopper(std::move(stopping));
    if (stopped.wait_for(kStopGrace) != std::future_status::ready) {
        ORV_LOG_STR(orv::LOG_INFO, "a request to a service is still under way; ending without it");
        orv::Log().StopLog();
        // _exit flushes no stdio buffers, hence this call. An ordinary return is not possible
        // here: stopper is still joinable, and destroying it would call std::terminate.
        std::fflush(nullptr);
        ::_exit(0);
    }
    // The task holds a reference to app, so the thread must be finished before app is reset.
    stopper.join();
    app.reset();
    orv::Log().StopLog();
    return 0;
}
