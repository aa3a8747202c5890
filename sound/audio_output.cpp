/*
 * Plays float stereo through SDL's default output. SDL's audio thread enters at Callback and goes
 * on to fill, which zeroes the buffer, lets the stream source write into it and adds the active
 * sounds on top. One Device object holds the shared state; its mutex guards the active list and
 * the position and playing fields of the sounds in it. Initialization must succeed before sounds
 * can be created or played, because conversion needs the obtained rate. The watchdog thread polls
 * the device and reopens it after a stall or a stop, and shutdown joins that thread before closing
 * the device.
 */
#include "sound/audio_output.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace jxo::audio {

namespace {

std::uint64_t MonotonicNs()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

constexpr std::uint64_t kMs = 1000000;

struct Device {
    SDL_AudioDeviceID id = 0;
    // Filled by initialize only. Reopening passes null, so createMonoSound goes on converting to
    // the rate of the first open.
    SDL_AudioSpec obtained{};
    bool ownsSubsystem = false;
    std::atomic<bool> ready{false};
    std::mutex mutex;
    std::atomic<StreamSource> source{nullptr};
    std::atomic<void*> sourceCtx{nullptr};
    std::vector<std::shared_ptr<Sound>> active;
    std::thread watchdog;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> restarts{0};
    std::atomic<std::uint64_t (*)()> clock{&MonotonicNs};
};

Device& Dev()
{
    static Device device;
    return device;
}

void Callback(void*, Uint8* buffer, int bytes) { fill(buffer, bytes); }

SDL_AudioDeviceID OpenDefault(SDL_AudioSpec* obtained)
{
    SDL_AudioSpec want{};
    want.freq = 48000;
    want.format = AUDIO_F32LSB;
    want.channels = 2;
    want.samples = 1024;
    want.callback = &Callback;
    SDL_AudioSpec got{};
    // The final 0 allows no format changes: SDL converts to what the hardware wants, and the
    // callback keeps seeing 48 kHz float stereo. A buffer of 1024 frames lasts about 21.3 ms.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, obtained ? obtained : &got, 0);
    return id;
}

// Closes and reopens the default device; true when it plays again.
bool Reopen(Device& d)
{
    if (d.id)
        SDL_CloseAudioDevice(d.id);
    d.id = OpenDefault(nullptr);
    if (d.id)
        SDL_PauseAudioDevice(d.id, 0);
    return d.id != 0;
}

void WatchdogLoop()
{
    Device& d = Dev();
    const auto now = [&] { return d.clock.load()(); };
    std::uint64_t last = now();
    std::uint64_t lastReopen = 0;
    if (d.stop.load())
        return;
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::uint64_t t = now();
        // Tested after the sleep, so a shutdown waits up to about 100 ms for this thread.
        if (d.stop.load())
            return;
        const std::uint64_t elapsed = t - last;
        // A pass normally takes about 100 ms. A gap of 500 ms or more means this thread did not
        // run for that long, so the device is reopened whatever its status says.
        if (elapsed >= 500 * kMs) {
            const bool ok = Reopen(d);
            d.restarts.fetch_add(1);
            std::fprintf(stderr, "[audio] host stall of %llu ms: playback device %s\n",
                         static_cast<unsigned long long>(elapsed / kMs), ok ? "restarted" : "reopen FAILED");
            // The clock is read again so that the time spent reopening does not count towards the
            // next pass, where it could pass for another stall.
            t = now();
            lastReopen = t;
        } else if (d.id) {
            if (SDL_GetAudioDeviceStatus(d.id) != SDL_AUDIO_PLAYING) {
                const bool ok = Reopen(d);
                d.restarts.fetch_add(1);
                std::fprintf(stderr, "[audio] playback device stopped (output lost): %s\n",
                             ok ? "reopened on the default output" : "reopen FAILED, retrying");
                lastReopen = t;
            }
        } else if (t - lastReopen >= 1000 * kMs) {
            // A failed reopen left the id at 0. Retries are at least a second apart instead of
            // coming on each 100 ms pass, and they do not count as restarts.
            d.id = OpenDefault(nullptr);
            if (d.id) {
                SDL_PauseAudioDevice(d.id, 0);
                std::fputs("[audio] playback device reopened on retry\n", stderr);
            }
            lastReopen = t;
        }
        last = t;
    }
}

} // namespace

void initialize()
{
    Device& d = Dev();
    if (d.ready.load())
        return;
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        std::fprintf(stderr, "[audio] SDL audio initialization failed: %s\n", SDL_GetError());
        return;
    }
    d.ownsSubsystem = true;
    d.id = OpenDefault(&d.obtained);
    if (!d.id) {
        std::fprintf(stderr, "[audio] SDL playback device open failed: %s\n", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        d.ownsSubsystem = false;
        return;
    }
    // SDL opens a device paused; the callback starts running only after this call.
    SDL_PauseAudioDevice(d.id, 0);
    if (SDL_GetAudioDeviceStatus(d.id) != SDL_AUDIO_PLAYING) {
        SDL_CloseAudioDevice(d.id);
        d.id = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        d.ownsSubsystem = false;
        std::fputs("[audio] SDL playback device did not start\n", stderr);
        return;
    }
    d.ready.store(true);
    std::fprintf(stderr, "[audio] SDL default playback initialized; float32 stereo rate=%d\n", d.obtained.freq);
    const char* restart = std::getenv("JXO_AUDIO_STALL_RESTART");
    // Only the exact value 0 turns the watchdog off; an unset or different value leaves it on.
    if (!(restart && std::strcmp(restart, "0") == 0)) {
        // An earlier shutdown leaves the flag set, and the new thread would return at once.
        d.stop.store(false);
        d.watchdog = std::thread(&WatchdogLoop);
    }
}

bool ready() { return Dev().ready.load(); }

bool watchdogRunning() { return Dev().watchdog.joinable(); }

void holdCallback(bool hold)
{
    Device& d = Dev();
    if (!d.id)
        return;
    if (hold)
        SDL_LockAudioDevice(d.id);
    else
        SDL_UnlockAudioDevice(d.id);
}

std::uint64_t restarts() { return Dev().restarts.load(); }

void setWatchdogClock(std::uint64_t (*clock)()) { Dev().clock.store(clock ? clock : &MonotonicNs); }

void shutdown()
{
    Device& d = Dev();
    // Cleared first: play tests it under the mutex, so nothing can join the active list once it is
    // emptied below.
    d.ready.store(false);
    if (d.watchdog.joinable()) {
        d.stop.store(true);
        // Joined before the close, since a running watchdog would take the id of 0 for a lost
        // device and open it again.
        d.watchdog.join();
        if (d.restarts.load())
            std::fprintf(stderr, "[audio] playback device restarts after host stalls: %llu\n",
                         static_cast<unsigned long long>(d.restarts.load()));
    }
    if (d.id) {
        // Closed without holding the mutex: SDL waits here for a running callback, and that
        // callback needs the mutex in fill.
        SDL_CloseAudioDevice(d.id);
        d.id = 0;
    }
    {
        std::lock_guard<std::mutex> lock(d.mutex);
        for (const auto& s : d.active)
            s->playing = false;
        d.active.clear();
    }
    if (d.ownsSubsystem) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        d.ownsSubsystem = false;
    }
}

void setStreamSource(StreamSource source, void* ctx)
{
    Device& d = Dev();
    // fill holds the same mutex, so it cannot pair a new function with the old context.
    std::lock_guard<std::mutex> lock(d.mutex);
    d.source.store(source);
    d.sourceCtx.store(ctx);
}

StreamSource streamSource() { return Dev().source.load(); }
void* streamSourceContext() { return Dev().sourceCtx.load(); }

void fill(std::uint8_t* buffer, int bytes)
{
    Device& d = Dev();
    const std::size_t size = static_cast<std::size_t>(bytes) & ~std::size_t{3};
    std::memset(buffer, 0, size);
    float* out = reinterpret_cast<float*>(buffer);
    std::lock_guard<std::mutex> lock(d.mutex);
    if (const StreamSource source = d.source.load())
        source(d.sourceCtx.load(), out, static_cast<std::uint64_t>(bytes) / 8);
    const std::uint64_t floats = static_cast<std::uint64_t>(bytes) / 4;
    for (const auto& s : d.active) {
        if (!s->playing)
            continue;
        // A sound of 3000 samples against a buffer of 2048 floats adds 2048 in the first call and
        // 952 in the second, then stops.
        const std::uint64_t n = std::min<std::uint64_t>(s->samples.size() - s->position, floats);
        for (std::uint64_t k = 0; k < n; k++)
            out[k] += s->samples[s->position + k] * s->volume;
        s->position += n;
        if (s->position >= s->samples.size())
            s->playing = false;
    }
    d.active.erase(std::remove_if(d.active.begin(), d.active.end(), [](const auto& s) { return !s->playing; }),
                   d.active.end());
}

std::shared_ptr<Sound> createMonoSound(const std::int16_t* pcm, std::uint64_t frames, std::uint32_t rate, float pitch,
                                       float volume)
{
    Device& d = Dev();
    if (frames >= (1ull << 30) || rate == 0 || frames == 0 || !pcm || !d.ready.load())
        return nullptr;
    const float p = (pitch > 0.0f && std::isfinite(pitch)) ? pitch : 1.0f;
    // Pitch only changes the declared rate: 22050 Hz at pitch 2 is converted as 44100 Hz, which
    // halves the duration.
    const double r = static_cast<double>(p) * rate;
    // Written as a negated range so that the cast to int below is reached only with a value that
    // fits.
    if (!(r >= 1.0 && r <= 2147483647.0))
        return nullptr;
    SDL_AudioCVT cvt;
    if (SDL_BuildAudioCVT(&cvt, AUDIO_S16LSB, 1, static_cast<int>(r), AUDIO_F32LSB, 2, d.obtained.freq) < 0)
        return nullptr;
    const std::uint64_t inBytes = frames * 2;
    // SDL converts in place and needs len times len_mult bytes, a product that has to fit its int
    // lengths.
    if (cvt.len_mult <= 0 || 2147483647ull / static_cast<std::uint64_t>(cvt.len_mult) < inBytes)
        return nullptr;
    std::vector<std::uint8_t> work(inBytes * static_cast<std::uint64_t>(cvt.len_mult));
    std::memcpy(work.data(), pcm, inBytes);
    cvt.buf = work.data();
    cvt.len = static_cast<int>(inBytes);
    if (SDL_ConvertAudio(&cvt) != 0 || cvt.len_cvt <= 0)
        return nullptr;
    auto sound = std::make_shared<Sound>();
    sound->samples.resize(static_cast<std::size_t>(cvt.len_cvt) / 4);
    std::memcpy(sound->samples.data(), work.data(), sound->samples.size() * 4);
    sound->volume = volume * 0.6875f;
    return sound;
}

void play(const std::shared_ptr<Sound>& sound)
{
    if (!sound)
        return;
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    if (!d.ready.load())
        return;
    // A sound is in the active list exactly while playing is true. Playing it again therefore only
    // rewinds it and never adds it twice, which would double its volume.
    if (!sound->playing)
        d.active.push_back(sound);
    sound->position = 0;
    sound->playing = true;
}

bool playing(const std::shared_ptr<Sound>& sound)
{
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    return sound && sound->playing;
}

void stop(const std::shared_ptr<Sound>& sound)
{
    if (!sound)
        return;
    Device& d = Dev();
    std::lock_guard<std::mutex> lock(d.mutex);
    sound->playing = false;
    d.active.erase(std::remove(d.active.begin(), d.active.end(), sound), d.active.end());
}

} // namespace jxo::audio
