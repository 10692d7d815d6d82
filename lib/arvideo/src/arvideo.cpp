// The video library's C interface. A capture thread reads the source into a
// back buffer and hands it over as the newest frame; the caller holds one
// frame at a time (triple buffering: held, ready, back), so arVideoGetImage
// never waits for the source.
#include <arvideo/arvideo.h>
#include <arvideo/arvideo_test.h>

#include "config.h"
#include "source.h"

#include <opencv2/core/utils/logger.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Video {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable frameReady; // a new frame is ready to be taken
    bool open = false;
    bool running = false;
    bool stop = false;
    arvideo::Source source;
    std::vector<ARUint8> buffers[3];
    int held = 0, ready = 1, back = 2; // indices into buffers
    bool holding = false;              // the caller holds buffers[held]
    bool readyFresh = false;           // buffers[ready] is a frame not yet taken
    bool backPending = false;          // buffers[back] holds a frame read but not yet handed over
    long handedOver = 0;               // frames made ready since open (for tests)
    int ended = 0;                     // 1: the source has delivered its last frame; 2: it failed
    bool playOnce = false;             // files and sequences: every frame once, no loop
    std::thread worker;
    cv::utils::logging::LogLevel savedLogLevel = cv::utils::logging::LOG_LEVEL_INFO;
};

Video video;

// Delivers frames until a stop, or until the source ends or fails (which
// `ended` then records).
void captureThread() {
    arvideo::Source &source = video.source;
    const bool fast = source.config().kind != arvideo::SourceKind::Camera &&
                      source.config().pacing == arvideo::Pacing::Fast;
    const bool paced = source.config().kind != arvideo::SourceKind::Camera && !fast;
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / source.fps()));
    Clock::time_point due = Clock::now();
    auto end = [](int how) {
        std::lock_guard<std::mutex> lock(video.mutex);
        video.ended = how;
    };
    // A failed source said so when it failed; a restart stays silent.
    if (source.failed()) {
        end(2);
        return;
    }

    for (;;) {
        int back;
        bool pending;
        {
            std::lock_guard<std::mutex> lock(video.mutex);
            if (video.stop) return;
            back = video.back;
            pending = video.backPending;
        }
        if (!pending) {
            // Only this thread touches the back buffer, so it is filled unlocked.
            cv::Mat dst(source.height(), source.width(), CV_8UC3, video.buffers[back].data());
            std::string why;
            arvideo::ReadResult result = source.read(dst, why);
            if (result == arvideo::ReadResult::End) {
                end(1);
                return;
            }
            if (result == arvideo::ReadResult::Failed) {
                std::fprintf(stderr, "arVideo: %s stopped delivering frames: %s\n", source.name().c_str(),
                             why.c_str());
                end(2);
                return;
            }
        }

        std::unique_lock<std::mutex> lock(video.mutex);
        // A stop while this frame waits keeps it for the next start, so
        // "fast" pacing loses nothing across a stop and start.
        video.backPending = true;
        if (paced) {
            // Frames at the source's rate; after a stall, start a new schedule
            // rather than rushing to catch up.
            Clock::time_point now = Clock::now();
            if (now > due + period) due = now;
            video.wake.wait_until(lock, due, [] { return video.stop; });
            due += period;
        } else if (fast) {
            // Never overwrite a frame not yet taken.
            video.wake.wait(lock, [] { return video.stop || !video.readyFresh; });
        }
        if (video.stop) return;
        std::swap(video.ready, video.back);
        video.readyFresh = true;
        video.backPending = false;
        ++video.handedOver;
        lock.unlock();
        video.frameReady.notify_all();
    }
}

void stopWorker() {
    {
        std::lock_guard<std::mutex> lock(video.mutex);
        video.stop = true;
    }
    video.wake.notify_all();
    if (video.worker.joinable()) video.worker.join();
    std::lock_guard<std::mutex> lock(video.mutex);
    video.running = false;
    video.stop = false;
    video.ended = 0;
}

// A process that exits with capture running (a start-up failure after the
// camera was opened) must not leave the thread running into static teardown.
void stopAtExit() {
    if (video.open) stopWorker();
}

} // namespace

extern "C" {

int arVideoOpen(const char *config) {
    const char *env = std::getenv("ARVIDEO_CONFIG");
    const char *chosen = env && *env ? env : config;
    if (video.open) {
        std::fprintf(stderr, "arVideoOpen(): a video source is already open; close it first\n");
        return -1;
    }
    if (!chosen || !*chosen) {
        std::fprintf(stderr, "arVideoOpen(): no video configuration file given\n");
        return -1;
    }
    // Only our own messages should reach the console.
    cv::utils::logging::LogLevel saved = cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);

    arvideo::Config cfg;
    std::string error;
    bool loaded = arvideo::loadConfig(arvideo::normalisePath(chosen), cfg, error);
    if (loaded && video.playOnce && cfg.kind != arvideo::SourceKind::Camera) {
        cfg.pacing = arvideo::Pacing::Fast;
        cfg.loop = false;
    }
    if (!loaded || !video.source.open(cfg, error)) {
        video.source.close();
        cv::utils::logging::setLogLevel(saved);
        std::fprintf(stderr, "arVideoOpen(): %s\n", error.c_str());
        return -1;
    }
    std::size_t bytes = static_cast<std::size_t>(video.source.width()) * video.source.height() * AR_PIX_SIZE_DEFAULT;
    for (auto &b : video.buffers) b.assign(bytes, 0);
    video.held = 0;
    video.ready = 1;
    video.back = 2;
    video.holding = false;
    video.readyFresh = false;
    video.backPending = false;
    video.handedOver = 0;
    video.ended = 0;
    video.savedLogLevel = saved;
    video.open = true;
    static bool exitHookSet = false;
    if (!exitHookSet) exitHookSet = std::atexit(stopAtExit) == 0;
    return 0;
}

int arVideoClose(void) {
    if (!video.open) return -1;
    stopWorker();
    video.source.close();
    for (auto &b : video.buffers) std::vector<ARUint8>().swap(b);
    video.holding = false;
    video.readyFresh = false;
    video.backPending = false;
    video.open = false;
    cv::utils::logging::setLogLevel(video.savedLogLevel);
    return 0;
}

int arVideoDispOption(void) {
    std::fputs(arvideo::configHelp(), stdout);
    std::fflush(stdout);
    return 0;
}

int arVideoInqSize(int *x, int *y) {
    if (!video.open || video.source.config().failSize) return -1;
    if (x) *x = video.source.width();
    if (y) *y = video.source.height();
    return 0;
}

ARUint8 *arVideoGetImage(void) {
    ARUint8 *frame;
    {
        std::lock_guard<std::mutex> lock(video.mutex);
        if (!video.open || video.holding || !video.readyFresh) return nullptr;
        std::swap(video.held, video.ready);
        video.holding = true;
        video.readyFresh = false;
        frame = video.buffers[video.held].data();
    }
    // The ready slot is free: a "fast" source may hand over its next frame.
    video.wake.notify_all();
    return frame;
}

int arVideoWaitImage(int milliseconds) {
    std::unique_lock<std::mutex> lock(video.mutex);
    if (!video.open) return -1;
    if (video.readyFresh && !video.holding) return 1;
    if (video.holding || !video.running || milliseconds <= 0) return 0;
    // Only the caller's thread takes frames or stops capture, so nothing
    // but a new frame can change the answer while it waits.
    return video.frameReady.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                     [] { return video.readyFresh; })
               ? 1
               : 0;
}

int arVideoCapStart(void) {
    if (!video.open || video.source.config().failStart) return -1;
    std::lock_guard<std::mutex> lock(video.mutex);
    if (video.running) return 0;
    video.stop = false;
    video.running = true;
    video.ended = 0;
    video.worker = std::thread(captureThread);
    return 0;
}

int arVideoCapNext(void) {
    {
        std::lock_guard<std::mutex> lock(video.mutex);
        if (!video.open) return -1;
        video.holding = false;
    }
    video.wake.notify_all();
    return 0;
}

int arVideoCapStop(void) {
    if (!video.open) return -1;
    stopWorker();
    return 0;
}

long arVideoTestFramesHandedOver(void) {
    std::lock_guard<std::mutex> lock(video.mutex);
    return video.handedOver;
}

int arVideoTestFrameWaiting(void) {
    std::lock_guard<std::mutex> lock(video.mutex);
    return video.open && video.readyFresh ? 1 : 0;
}

int arVideoTestCaptureEnded(void) {
    std::lock_guard<std::mutex> lock(video.mutex);
    return video.ended != 0 ? 1 : 0;
}

int arVideoSetPlayOnce(int once) {
    video.playOnce = once != 0;
    return 0;
}

int arVideoInqFrameRate(double *fps) {
    if (!video.open) return -1;
    if (fps) *fps = video.source.fps();
    return 0;
}

int arVideoInqFrameCount(int *count) {
    if (!video.open) return -1;
    if (count) *count = video.source.frameCount();
    return 0;
}

int arVideoInqLive(void) {
    if (!video.open) return -1;
    return video.source.config().kind == arvideo::SourceKind::Camera ? 1 : 0;
}

int arVideoInqEnded(void) {
    std::lock_guard<std::mutex> lock(video.mutex);
    if (!video.open) return -1;
    // A frame read before the end still waits to be handed over.
    if (video.readyFresh || video.backPending) return 0;
    return video.ended;
}

} // extern "C"
