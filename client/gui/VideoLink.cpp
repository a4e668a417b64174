#include "client/gui/VideoLink.h"

namespace orv::client {

namespace {

// No video library in this build: nothing to connect to.
class CNoVideoLink : public CVideoLink {
public:
    void Configure(QWidget*, int) override {}
    bool Open(const std::string&, int, EventHandler) override { return false; }
    bool Cut() override { return true; }
    void Disconnect() override {}
};

} // namespace

std::unique_ptr<CVideoLink> MakeVideoLink()
{
    return std::make_unique<CNoVideoLink>();
}

} // namespace orv::client
