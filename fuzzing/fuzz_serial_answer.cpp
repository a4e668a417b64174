// The service's side of one controller exchange on a pseudo-terminal: the
// input chooses the operation, length, user and offset and is the answer
// frame the "controller" sends back. The exchange must refuse bad requests
// before the line, send a frame with a right checksum, accept an answer only
// when its checksum is right, and copy exactly the asked bytes into place.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "common/controller/ControllerProtocol.h"
#include "common/log/Log.h"
#include "fuzzing/FuzzCheck.h"
#include "service/WatchService.h"

namespace {

constexpr size_t kFrame = orv::ctl::kFrameLength;
constexpr uint8_t kCanary = 0xC5;
constexpr int kStatusIndex = orv::ctl::OP_READ_STATUS;

// The harness's own sum, so a wrong shared one would not agree with itself.
uint8_t Sum8(const uint8_t* frame)
{
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < kFrame; ++i)
        sum += frame[i];
    return static_cast<uint8_t>(sum);
}

bool IsWrite(int index)
{
    return orv::ctl::IsWriteOperation(index);
}

// A service object in a temporary folder whose only port is the pty slave.
class Rig {
public:
    bool Start()
    {
        std::error_code ec;
        std::string tmpl = (std::filesystem::temp_directory_path(ec) / "orv-fuzz-serial-XXXXXX").string();
        if (::mkdtemp(tmpl.data()) == nullptr)
            return false;
        m_folder = tmpl;
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0 || ::ptsname(m_master) == nullptr)
            return false;
        m_slave = ::ptsname(m_master);
        std::filesystem::create_directories(m_folder + "/conf", ec);
        std::ofstream(m_folder + "/conf/config.ini") << "[ComPort]\r\nscan=0\r\nports=" << m_slave << "\r\n";
        m_svc = std::make_unique<orv::CWatchService>(m_folder);
        orv::ServiceSettings settings;
        settings.link.nWriteAndReadInterval = 0;
        m_svc->ApplySettings(settings);
        // Every exchange would be dumped at level 4; a long run must not fill the disk.
        orv::Log().SetLogLevel(orv::LOG_ERROR);
        return m_svc->OpenCom(m_slave) != 0;
    }
    ~Rig()
    {
        m_svc.reset();
        if (m_master >= 0)
            ::close(m_master);
        std::error_code ec;
        if (!m_folder.empty())
            std::filesystem::remove_all(m_folder, ec);
    }
    void DrainMaster()
    {
        uint8_t junk[256];
        while (::read(m_master, junk, sizeof junk) > 0) {
        }
    }
    // Up to `want` bytes the service sent, waiting at most a second.
    std::vector<uint8_t> ReadRequest(size_t want)
    {
        std::vector<uint8_t> got;
        while (got.size() < want) {
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, 1000) <= 0)
                break;
            uint8_t buf[kFrame];
            const ssize_t n = ::read(m_master, buf, std::min(sizeof buf, want - got.size()));
            if (n <= 0)
                break;
            got.insert(got.end(), buf, buf + n);
        }
        return got;
    }
    // The controller's answer, as it goes onto the line.
    void Answer(const uint8_t* answer, size_t length)
    {
        const ssize_t sent = ::write(m_master, answer, length);
        (void)sent;
    }
    // The service on the line's other end, its port opened again when an
    // earlier exchange closed it; null when it cannot be.
    orv::CWatchService* Service()
    {
        if (!m_svc->ControllerPortOpen() && !m_svc->OpenCom(m_slave))
            return nullptr;
        return m_svc.get();
    }

private:
    std::string m_folder;
    std::string m_slave;
    int m_master = -1; // the pseudo-terminal's controller end
    std::unique_ptr<orv::CWatchService> m_svc;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Rig rig;
    static const bool started = rig.Start();
    if (!started || size < 4)
        return 0;
    orv::CWatchService* svc = rig.Service();
    if (svc == nullptr)
        return 0;

    const int index = data[0] % 30 - 1;          // -1 to 28
    const int length = data[1] % 11 - 1;         // -1 to 9
    const int offset = (data[2] & 0x0F) - 1;     // -1 to 14
    const bool fixChecksum = (data[2] & 0x80) != 0;
    const bool noData = (data[2] & 0x40) != 0;
    const int user = data[3] % 12;
    uint8_t answer[kFrame] = {};
    for (size_t i = 0; i < kFrame && 4 + i < size; ++i)
        answer[i] = data[4 + i];
    if (fixChecksum)
        answer[kFrame - 1] = Sum8(answer);

    // Exact-size buffers, so a byte written or read past them is caught.
    const size_t room = static_cast<size_t>(std::max(offset, 0) + std::max(length, 0));
    std::unique_ptr<uint8_t[]> in(new uint8_t[std::max<size_t>(room, 1)]);
    for (size_t i = 0; i < std::max<size_t>(room, 1); ++i)
        in[i] = static_cast<uint8_t>(0x30 + i);
    std::unique_ptr<uint8_t[]> out(new uint8_t[std::max<size_t>(room, 1)]);
    std::memset(out.get(), kCanary, std::max<size_t>(room, 1));

    const int maxLength = IsWrite(index) ? 4 : (index == kStatusIndex ? 6 : 8);
    const bool touchesLine = index >= 0 && index <= kStatusIndex && offset >= 0 && length >= 1 &&
                             length <= maxLength && !(IsWrite(index) && noData);

    rig.DrainMaster();
    svc->ControllerPort().Purge();
    // The controller answers once the whole request is in, as the real one
    // does: the service drops whatever waited on the line before its request.
    std::vector<uint8_t> request;
    std::thread controller;
    if (touchesLine) {
        controller = std::thread([&] {
            request = rig.ReadRequest(kFrame);
            if (request.size() == kFrame)
                rig.Answer(answer, kFrame);
        });
    }

    const bool ok = svc->WriteAndReadFile(index, noData ? nullptr : in.get(), length, out.get(), user, offset) != 0;
    if (controller.joinable())
        controller.join();

    if (!touchesLine) {
        FUZZ_CHECK(!ok);
    } else {
        FUZZ_CHECK(request.size() == kFrame);
        FUZZ_CHECK(request[kFrame - 1] == Sum8(request.data()));
        if (IsWrite(index))
            FUZZ_CHECK(std::memcmp(request.data() + 4, in.get() + offset, static_cast<size_t>(length)) == 0);
        FUZZ_CHECK(ok == (answer[kFrame - 1] == Sum8(answer)));
    }
    const size_t start = index == kStatusIndex ? 2 : 0;
    for (size_t i = 0; i < room; ++i) {
        const bool asked = ok && i >= static_cast<size_t>(offset) && i < static_cast<size_t>(offset + length);
        FUZZ_CHECK(out[i] == (asked ? answer[start + i - static_cast<size_t>(offset)] : kCanary));
    }
    return 0;
}
