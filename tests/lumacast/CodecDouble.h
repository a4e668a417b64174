#pragma once
// Scriptable doubles of the codec seam: the synthetic backend with device
// counts to choose and named operations that fail on demand, so tests can
// drive the engine through camera, codec and sound failures.
#include "lumacast/src/codec/SyntheticAudio.h"
#include "lumacast/src/codec/SyntheticPictavox.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>

namespace lumatest {

class FailSwitch {
public:
    void Fail(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        m_failing.insert(op);
    }
    bool Failing(const std::string& op)
    {
        std::lock_guard<std::mutex> lock(m_cs);
        return m_failing.count(op) != 0;
    }

private:
    std::mutex m_cs;
    std::set<std::string> m_failing;
};

class ScriptedPictavox : public lumacast::CSyntheticPictavox {
public:
    explicit ScriptedPictavox(int cameras = 1) { m_nCameras = cameras; }
    FailSwitch fail;

    long OpenDevice(int index, HWND preview, int mediaSubType) override
    {
        if (fail.Failing("OpenDevice")) {
            Fail("scripted OpenDevice failure");
            return -1;
        }
        return CSyntheticPictavox::OpenDevice(index, preview, mediaSubType);
    }
    int InitDecompressParam(const lumacast::COMPVARS& s, const lumacast::BITMAPINFO& f) override
    {
        if (fail.Failing("InitDecompressParam"))
            return Fail("scripted InitDecompressParam failure");
        return CSyntheticPictavox::InitDecompressParam(s, f);
    }
    int CompressFrame(const uint8_t* data, size_t length, lumacast::ByteBuffer& out, int& key) override
    {
        ++compressed;
        return CSyntheticPictavox::CompressFrame(data, length, out, key);
    }
    std::atomic<long> compressed {0};
};

class ScriptedAudio : public lumacast::CSyntheticAudio {
public:
    ScriptedAudio(int inputs = 1, int outputs = 1)
    {
        m_nInputDevices = inputs;
        m_nOutputDevices = outputs;
    }
    FailSwitch fail;

    // "OversizeBlocks": every compressed block is too large to send.
    int Capture_CompressWaveStream(const uint8_t* data, size_t length, lumacast::ByteBuffer& out) override
    {
        if (fail.Failing("OversizeBlocks")) {
            out.assign(9u * 1024 * 1024, 0);
            return 1;
        }
        return CSyntheticAudio::Capture_CompressWaveStream(data, length, out);
    }
};

} // namespace lumatest
