#pragma once
// ALSA's sound devices: the names its device hints list, a PCM opened on
// one of them with a wait that cannot hang, and the mixer's volumes.
#include "lumacast/src/codec/Pictavox.h"

#include <alsa/asoundlib.h>
#include <string>

namespace lumacast::ff {

// The PCM devices of the sound cards that can record (capture true) or play,
// "default" first where the hints list it; empty on a machine without a card.
NameList ListAlsaDevices(bool capture);

class CAlsaPcm {
public:
    CAlsaPcm() = default;
    ~CAlsaPcm() { Close(); }
    CAlsaPcm(const CAlsaPcm&) = delete;
    CAlsaPcm& operator=(const CAlsaPcm&) = delete;

    bool Open(const std::string& device, bool capture, std::string& error);
    // Interleaved 16-bit samples; about `bufferMs` of sound in the device.
    bool Configure(unsigned channels, unsigned rate, unsigned bufferMs, std::string& error);
    bool IsOpen() const { return m_pcm != nullptr; }
    bool IsConfigured() const { return m_bConfigured; }
    // Exactly `frames` frames; fails when none came within `waitMs`.
    bool Read(void* samples, size_t frames, int waitMs, std::string& error)
    {
        return Transfer(static_cast<uint8_t*>(samples), frames, waitMs, true, error);
    }
    bool Write(const void* samples, size_t frames, int waitMs, std::string& error)
    {
        // ALSA only reads what it plays.
        return Transfer(static_cast<uint8_t*>(const_cast<void*>(samples)), frames, waitMs, false, error);
    }
    void Close();
    unsigned Channels() const { return m_nChannels; }

private:
    bool Transfer(uint8_t* samples, size_t frames, int waitMs, bool capture, std::string& error);

    snd_pcm_t* m_pcm = nullptr;
    bool m_bConfigured = false;
    unsigned m_nChannels = 0;
};

// The mixer's volume of the default card, 0..100: the master playback
// control (or PCM) for output, the capture control for input.
bool GetMixerVolume(bool capture, int& volume, std::string& error);
bool SetMixerVolume(bool capture, int volume, std::string& error);

} // namespace lumacast::ff
