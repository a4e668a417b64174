/*
 * Lists sound devices from ALSA's hints, moves 16-bit samples to or from one opened PCM, and reads
 * or sets a volume of the default card. A PCM goes through Open, then Configure, then Read or
 * Write, which both end in Transfer; opening again closes the old handle first. The mixer
 * functions share no state with the PCM: each opens a mixer of its own through FindVolume and
 * closes it on return. Failures come back as false with a text that mostly ends in ALSA's own
 * reason.
 */
#include "lumacast/src/codec/ffmpeg/AlsaDevices.h"

#include <cstdlib>
#include <memory>

namespace lumacast::ff {

namespace {

std::string AlsaText(const std::string& what, int code)
{
    return what + ": " + snd_strerror(code);
}

struct FreeText {
    void operator()(char* text) const { std::free(text); }
};
// A text of a device hint, freed once when it goes (never copied).
using HintText = std::unique_ptr<char, FreeText>;

} // namespace

NameList ListAlsaDevices(bool capture)
{
    NameList names;
    int card = -1;
    // With no card at all snd_card_next succeeds but leaves the number at -1, so both the result
    // and the number are tested.
    if (snd_card_next(&card) < 0 || card < 0)
        return names; // no card: converters and null sinks are no devices
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr)
        return names;
    bool haveDefault = false;
    for (void** h = hints; *h != nullptr; ++h) {
        // ALSA allocates each hint text with malloc and the caller must free it, so both are owned
        // from the start and the early continues below leak nothing.
        HintText name {snd_device_name_get_hint(*h, "NAME")};
        HintText io {snd_device_name_get_hint(*h, "IOID")};
        if (name == nullptr)
            continue;
        const std::string n = name.get();
        // No IOID: the device does both.
        if (io != nullptr && std::string(io.get()) != (capture ? "Input" : "Output"))
            continue;
        // "default" is only remembered here, because it must come first whatever its place in the
        // hints. Of the others, names bound to a card stay, such as "hw:CARD=PCH,DEV=0", while
        // "null" is dropped.
        if (n == "default")
            haveDefault = true;
        else if (n.find("CARD=") != std::string::npos)
            names.push_back(n);
    }
    snd_device_name_free_hint(hints);
    if (haveDefault)
        names.insert(names.begin(), "default");
    return names;
}

bool CAlsaPcm::Open(const std::string& device, bool capture, std::string& error)
{
    Close();
    // Non-blocking mode makes a busy device fail at once instead of holding up the open. It also
    // makes later reads and writes return -EAGAIN, which Transfer turns into a wait with a time
    // limit.
    int r = snd_pcm_open(&m_pcm, device.c_str(), capture ? SND_PCM_STREAM_CAPTURE : SND_PCM_STREAM_PLAYBACK,
                         SND_PCM_NONBLOCK);
    if (r < 0) {
        m_pcm = nullptr;
        error = AlsaText("Cannot open " + device, r);
        return false;
    }
    return true;
}

bool CAlsaPcm::Configure(unsigned channels, unsigned rate, unsigned bufferMs, std::string& error)
{
    if (m_pcm == nullptr) {
        error = "Sound device not open.";
        return false;
    }
    // Stops the stream and throws away pending sound, so that a PCM already in use can be given
    // new parameters.
    snd_pcm_drop(m_pcm);
    // The 1 lets ALSA resample when the hardware lacks the rate. The latency is in microseconds,
    // so a bufferMs of 100 is passed as 100000.
    int r = snd_pcm_set_params(m_pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, channels, rate, 1,
                               bufferMs * 1000);
    if (r < 0) {
        error = AlsaText("Unsupported sound format", r);
        m_bConfigured = false;
        return false;
    }
    // Transfer works out its byte offsets from this count, so it is stored only once the device
    // has accepted it.
    m_nChannels = channels;
    m_bConfigured = true;
    return true;
}

// Loops until all frames are moved, since ALSA may take or give fewer than asked. On failure the
// frames already moved are not reported, so the caller cannot resume in the middle.
bool CAlsaPcm::Transfer(uint8_t* samples, size_t frames, int waitMs, bool capture, std::string& error)
{
    if (!m_bConfigured) {
        error = "Sound device not set up.";
        return false;
    }
    // A frame is one 2-byte sample for each channel: 4 bytes in stereo, so after 100 frames the
    // next one starts at byte 400.
    const size_t frameBytes = size_t(m_nChannels) * 2;
    size_t done = 0;
    bool recovered = false;
    while (done < frames) {
        uint8_t* at = samples + done * frameBytes;
        const snd_pcm_sframes_t n =
            capture ? snd_pcm_readi(m_pcm, at, frames - done) : snd_pcm_writei(m_pcm, at, frames - done);
        if (n == -EAGAIN) {
            // A capture stream that is only prepared records nothing, and the wait below would run
            // out. This happens on the first read and again after a recovery, which can leave the
            // stream prepared.
            if (capture && snd_pcm_state(m_pcm) == SND_PCM_STATE_PREPARED)
                snd_pcm_start(m_pcm);
            // Zero means the time ran out. The limit holds for each wait, not for the whole
            // transfer, so a slow device that keeps delivering may take longer in total. A
            // negative result is not handled here: the loop tries again and the next read or write
            // reports the state.
            if (snd_pcm_wait(m_pcm, waitMs) == 0) {
                error = capture ? "The sound input gives no sound." : "The sound output takes no sound.";
                return false;
            }
            continue;
        }
        if (n < 0) {
            // One overrun or underrun is mended; a device that keeps failing is reported.
            if (recovered || snd_pcm_recover(m_pcm, int(n), 1) < 0) {
                // The text is made from the error of the read or write, even when it was the
                // recovery that failed.
                error = AlsaText(capture ? "Cannot record" : "Cannot play", int(n));
                return false;
            }
            // Kept for this call only; the next Transfer may recover once again.
            recovered = true;
            continue;
        }
        done += size_t(n);
    }
    return true;
}

// May be called repeatedly or on a PCM that was never opened; Open and the destructor both rely on
// that.
void CAlsaPcm::Close()
{
    if (m_pcm != nullptr)
        snd_pcm_close(m_pcm);
    m_pcm = nullptr;
    m_bConfigured = false;
}

namespace {

struct MixerClose {
    void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};
using MixerPtr = std::unique_ptr<snd_mixer_t, MixerClose>;

// The default card's mixer element for a volume, or null with the reason.
snd_mixer_elem_t* FindVolume(MixerPtr& mixer, bool capture, std::string& error)
{
    snd_mixer_t* raw = nullptr;
    int r = snd_mixer_open(&raw, 0);
    if (r < 0) {
        error = AlsaText("No sound mixer", r);
        return nullptr;
    }
    // Owned before the next steps, so the caller's pointer closes the mixer if one of them fails.
    // On success it must outlive the returned element, which belongs to the mixer.
    mixer.reset(raw);
    if ((r = snd_mixer_attach(raw, "default")) < 0 || (r = snd_mixer_selem_register(raw, nullptr, nullptr)) < 0 ||
        (r = snd_mixer_load(raw)) < 0) {
        error = AlsaText("No sound mixer", r);
        return nullptr;
    }
    const char* const preferred[] = {capture ? "Capture" : "Master", capture ? "Mic" : "PCM"};
    // The names form the outer loop, so "Master" wins over "PCM" even where the card lists "PCM"
    // first.
    for (const char* name : preferred) {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(raw); e != nullptr; e = snd_mixer_elem_next(e)) {
            const bool fits = capture ? snd_mixer_selem_has_capture_volume(e) : snd_mixer_selem_has_playback_volume(e);
            if (fits && std::string(snd_mixer_selem_get_name(e)) == name)
                return e;
        }
    }
    // Without a preferred name, the first element with a volume in the wanted direction is taken.
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(raw); e != nullptr; e = snd_mixer_elem_next(e))
        if (capture ? snd_mixer_selem_has_capture_volume(e) : snd_mixer_selem_has_playback_volume(e))
            return e;
    error = capture ? "The sound card has no recording volume." : "The sound card has no playback volume.";
    return nullptr;
}

} // namespace

bool GetMixerVolume(bool capture, int& volume, std::string& error)
{
    MixerPtr mixer;
    snd_mixer_elem_t* e = FindVolume(mixer, capture, error);
    if (e == nullptr)
        return false;
    long lo = 0, hi = 0, v = 0;
    int r = capture ? snd_mixer_selem_get_capture_volume_range(e, &lo, &hi)
                    : snd_mixer_selem_get_playback_volume_range(e, &lo, &hi);
    if (r == 0)
        r = capture ? snd_mixer_selem_get_capture_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v)
                    : snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &v);
    // An empty range would make the division below divide by zero, so it is reported as an invalid
    // argument.
    if (r < 0 || hi <= lo) {
        error = AlsaText("Cannot read the volume", r < 0 ? r : -EINVAL);
        return false;
    }
    // Only the front left channel is read, and the percentage is rounded down: step 43 in a range
    // of 0..87 gives 4300 / 87 = 49.
    volume = int((v - lo) * 100 / (hi - lo));
    return true;
}

bool SetMixerVolume(bool capture, int volume, std::string& error)
{
    MixerPtr mixer;
    snd_mixer_elem_t* e = FindVolume(mixer, capture, error);
    if (e == nullptr)
        return false;
    long lo = 0, hi = 0;
    int r = capture ? snd_mixer_selem_get_capture_volume_range(e, &lo, &hi)
                    : snd_mixer_selem_get_playback_volume_range(e, &lo, &hi);
    if (r == 0) {
        // Maps the percentage onto the card's own steps, rounding toward the low end: 50 in a
        // range of 0..87 gives 4350 / 100 = 43. It is then set on all channels.
        const long v = lo + (hi - lo) * volume / 100;
        r = capture ? snd_mixer_selem_set_capture_volume_all(e, v) : snd_mixer_selem_set_playback_volume_all(e, v);
    }
    if (r < 0) {
        error = AlsaText("Cannot set the volume", r);
        return false;
    }
    return true;
}

} // namespace lumacast::ff
