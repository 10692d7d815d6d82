// fenlow-make-demo: renders the demo video that stands in for a webcam. The
// face markers (0-2) move through the view one by one and then together;
// then the cartoon markers (3-6) come in one after another around one spot
// and the clear marker (7) sweeps past them. Frames are rendered exactly
// through the camera model, so the masks sit where the markers really are.
#include <arvideo/arvideo_writer.h>
#include <cli.h>
#include <cliapp.h>
#include <designs.h>
#include <scene.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

const int kWidth = 640;
const int kHeight = 480;

// Where a marker is at one moment: its centre at observed pixel (u, v) at
// depth dist mm, tilted by tilt degrees about an in-plane axis at axis
// degrees, turned by roll degrees.
struct Key {
    double t, u, v, dist, tilt, axis, roll;
};

struct Track {
    int role;
    std::vector<Key> keys; // visible from the first key's time to the last's
    double wobble;         // amplitude of a slow sway, degrees
};

// The script of the video, 30 s long.
std::vector<Track> script() {
    return {
        // Face markers one by one: across, from far to near, turning.
        {MARKER_ROLE_CORVEL,
         {{0.0, -110, 250, 450, 20, 90, 0},
          {1.6, 220, 230, 500, 25, 90, 5},
          {3.4, 420, 250, 600, 15, 60, 15},
          {5.0, 760, 270, 650, 30, 90, 10}},
         4},
        {MARKER_ROLE_MIRADON,
         {{4.6, 320, -90, 900, 10, 0, 0},
          {6.0, 320, 200, 900, 20, 0, -10},
          {7.6, 330, 250, 320, 30, 0, 10},
          {9.6, 310, 600, 450, 15, 30, 0}},
         3},
        {MARKER_ROLE_SOLLET,
         {{8.4, 760, 300, 600, 50, 45, 0},
          {10.2, 450, 260, 600, 40, 45, 30},
          {12.0, 250, 220, 700, 20, 120, -20},
          {14.0, -110, 200, 800, 35, 90, 0}},
         3},
        // All three faces together.
        {MARKER_ROLE_CORVEL, {{14.0, 160, 580, 750, 15, 90, 0}, {15.0, 160, 240, 750, 15, 90, 0},
                              {16.4, 150, 240, 760, 20, 90, 5}, {17.2, 160, -100, 750, 15, 90, 0}}, 4},
        {MARKER_ROLE_MIRADON, {{14.1, 320, 580, 800, 10, 0, 0}, {15.1, 320, 250, 800, 10, 0, 0},
                               {16.5, 320, 240, 820, 25, 0, -5}, {17.3, 320, -100, 800, 10, 0, 0}}, 4},
        {MARKER_ROLE_SOLLET, {{14.2, 480, 580, 750, 15, 90, 0}, {15.2, 480, 240, 750, 15, 90, 0},
                              {16.6, 490, 240, 740, 20, 90, -5}, {17.4, 480, -100, 750, 15, 90, 0}}, 4},
        // Cartoon parts around one spot, one after another.
        {MARKER_ROLE_HEAD, {{17.6, 100, 560, 650, 20, 0, 0}, {18.6, 230, 150, 650, 10, 0, 0},
                            {30.0, 225, 145, 660, 10, 20, 0}}, 5},
        {MARKER_ROLE_EYES, {{19.0, 540, 560, 650, 20, 0, 0}, {20.0, 410, 150, 650, 10, 0, 0},
                            {27.6, 415, 155, 640, 12, 30, 0}, {28.8, 760, 120, 650, 20, 90, 0}}, 5},
        {MARKER_ROLE_MOUTH, {{20.4, 100, 560, 650, 20, 0, 0}, {21.4, 230, 290, 650, 10, 0, 0},
                             {30.0, 235, 295, 640, 12, 0, 0}}, 5},
        {MARKER_ROLE_EYEBROWS, {{21.8, 540, 560, 650, 20, 0, 0}, {22.8, 410, 290, 650, 10, 0, 0},
                                {27.8, 405, 285, 660, 10, 40, 0}, {29.0, 760, 300, 650, 20, 90, 0}}, 5},
        // The clear marker sweeps through below them.
        {MARKER_ROLE_CLEAR, {{24.2, -100, 425, 600, 35, 90, 0}, {25.8, 300, 420, 600, 25, 90, -10},
                             {27.4, 750, 425, 600, 35, 90, 0}}, 3},
    };
}

// Hermite interpolation through the keys, so markers move smoothly.
bool poseAt(const Track &track, double t, Key &out) {
    const std::vector<Key> &k = track.keys;
    if (k.empty() || t < k.front().t || t > k.back().t) return false;
    size_t i = 0;
    while (i + 2 < k.size() && t > k[i + 1].t) ++i;
    if (k.size() == 1) {
        out = k[0];
        return true;
    }
    const Key &a = k[i], &b = k[i + 1];
    double h = b.t - a.t, s = h > 0 ? (t - a.t) / h : 0;
    double s2 = s * s, s3 = s2 * s;
    double h00 = 2 * s3 - 3 * s2 + 1, h10 = s3 - 2 * s2 + s, h01 = -2 * s3 + 3 * s2, h11 = s3 - s2;
    auto field = [&](double Key::*f) {
        // Monotone tangents (harmonic mean of the neighbouring slopes, 0 at
        // a turn), so a marker that comes to rest does not overshoot.
        auto slope = [&](size_t j) {
            auto seg = [&](size_t m) { return (k[m + 1].*f - k[m].*f) / (k[m + 1].t - k[m].t); };
            if (j == 0) return seg(0);
            if (j + 1 >= k.size()) return seg(j - 1);
            double d0 = seg(j - 1), d1 = seg(j);
            return d0 * d1 <= 0 ? 0.0 : 2 * d0 * d1 / (d0 + d1);
        };
        return h00 * (a.*f) + h10 * h * slope(i) + h01 * (b.*f) + h11 * h * slope(i + 1);
    };
    out.t = t;
    out.u = field(&Key::u);
    out.v = field(&Key::v);
    out.dist = field(&Key::dist);
    out.tilt = field(&Key::tilt) + track.wobble * std::sin(t * 1.7 + track.role);
    out.axis = field(&Key::axis);
    out.roll = field(&Key::roll) + track.wobble * std::sin(t * 1.1 + 2 * track.role);
    return true;
}

// A desk-like background: soft grain and a few broad bands.
SceneTexture deskTexture() {
    SceneTexture t;
    t.width = 160;
    t.height = 120;
    t.smooth = true;
    t.pixels.resize(static_cast<size_t>(t.width) * t.height);
    unsigned seed = 12345;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x) {
            seed = seed * 1103515245u + 12345u;
            double grain = ((seed >> 16) & 0xff) / 255.0 - 0.5;
            double band = std::sin(x * 0.09 + std::sin(y * 0.05) * 2.0) * 10 + std::sin(y * 0.21 + x * 0.02) * 4;
            t.pixels[static_cast<size_t>(y) * t.width + x] =
                static_cast<unsigned char>(std::clamp(128 + band + grain * 8, 0.0, 255.0));
        }
    return t;
}

// The planes in view at time t, and the ground-truth line of the frame.
std::vector<ScenePlane> framePlanes(const std::vector<Track> &tracks, double t, const ARParam &cam,
                                    const std::vector<SceneTexture> &markers, double markerWidth,
                                    std::string *truth) {
    std::vector<ScenePlane> planes;
    for (const Track &track : tracks) {
        Key k;
        if (!poseAt(track, t, k)) continue;
        double pose[3][4];
        scenePoseAt(cam, k.u, k.v, k.dist, k.tilt, k.axis, k.roll, pose);
        planes.push_back(sceneMarkerPlane(markers[track.role], pose, markerWidth));
        if (truth) {
            char buf[32];
            std::snprintf(buf, sizeof buf, " %d", track.role);
            *truth += buf;
            for (auto &row : pose)
                for (double x : row) {
                    std::snprintf(buf, sizeof buf, " %.6f", x);
                    *truth += buf;
                }
        }
    }
    return planes;
}

} // namespace

int main(int argc, char **argv) {
    std::string output, cameraFile, truthFile;
    double seconds = 30, fps = 30, markerWidth = 80, threads = 2;
    CliTool cli("fenlow-make-demo",
                "[--camera FILE] [--seconds S] [--fps N] [--width MM] [--threads N] [--truth FILE]\n"
                "                        --output FILE",
                "Renders the demo video (640x480) of Fenlow's markers moving in front of the camera.");
    cli.app
        .add_option("--output", output,
                    "the video to write: an MJPG .avi, or numbered images\n"
                    "such as frames/f_%04d.png")
        ->option_text("FILE")
        ->required();
    cli.app
        .add_option("--camera", cameraFile,
                    "camera parameter file to render with (default: a typical\n"
                    "640x480 webcam, focal length 554 px)")
        ->option_text("FILE");
    cli.app.add_option("--seconds", seconds, "length (default 30)")->option_text("S")->check(cliNumber(0.01, 600));
    cli.app.add_option("--fps", fps, "frame rate (default 30)")->option_text("N")->check(cliNumber(1, 240));
    cli.app.add_option("--width", markerWidth, "marker side in mm (default 80, as in Data/object_data2)")
        ->option_text("MM")
        ->check(cliNumber(1, 1000));
    cli.app.add_option("--threads", threads, "frames rendered at once (default 2)")
        ->option_text("N")
        ->check(cliNumber(1, 16));
    cli.app
        .add_option("--truth", truthFile,
                    "also write each frame's markers and poses, one line a frame:\n"
                    "frame index, then per marker: role and the 3x4 pose")
        ->option_text("FILE");
    if (int status = cli.parse(argc, argv); status >= 0) return status;

    ARParam cam = sceneCamera(kWidth, kHeight, 554, 30);
    if (!cameraFile.empty()) {
        ARParam loaded;
        if (arParamLoad(cameraFile.c_str(), 1, &loaded) < 0) {
            std::fprintf(stderr, "fenlow-make-demo: cannot load camera parameters from %s\n", cameraFile.c_str());
            return 1;
        }
        if (arParamChangeSize(&loaded, kWidth, kHeight, &cam) < 0) {
            std::fprintf(stderr, "fenlow-make-demo: cannot resize the camera of %s to %dx%d\n", cameraFile.c_str(),
                         kWidth, kHeight);
            return 1;
        }
    }

    std::vector<SceneTexture> markers;
    for (int role = 0; role < MARKER_ROLE_COUNT; ++role)
        markers.push_back(sceneMarkerTexture(markerInterior(role, 128), 128, 30, 215, 0.25, 256));
    SceneTexture desk = deskTexture();
    SceneOptions options;
    options.backgroundTexture = &desk;
    options.gainFrom = 0.92; // a lamp to the right
    options.gainTo = 1.06;
    options.gainAngleDeg = 20;
    options.noiseSigma = 1.0;
    options.supersample = 4;

    FILE *truth = nullptr;
    if (!truthFile.empty() && !(truth = std::fopen(truthFile.c_str(), "w"))) {
        std::fprintf(stderr, "fenlow-make-demo: cannot write %s: %s\n", truthFile.c_str(), std::strerror(errno));
        return 1;
    }
    ARVideoWriter *writer = arVideoWriterOpen(output.c_str(), kWidth, kHeight, fps);
    if (!writer) {
        if (truth) std::fclose(truth);
        return 1;
    }

    const std::vector<Track> tracks = script();
    const int frames = std::max(1, static_cast<int>(std::lround(seconds * fps)));
    // Scale the script to the requested length so a short video still shows everything.
    auto timeOf = [&](int f) { return f / fps * (30.0 / seconds); };
    auto render = [&](int f) {
        SceneOptions o = options;
        o.seed = static_cast<uint32_t>(f + 1);
        std::vector<unsigned char> img =
            sceneRender(cam, framePlanes(tracks, timeOf(f), cam, markers, markerWidth, nullptr), {}, o);
        // A warm desk lamp: a mild tint, the same on paper and background.
        for (size_t i = 0; i + 2 < img.size(); i += 3) {
            img[i] = static_cast<unsigned char>(img[i] * 0.90);
            img[i + 2] = static_cast<unsigned char>(std::min(255.0, img[i + 2] * 1.04));
        }
        return img;
    };

    // Frames are rendered in batches on a few threads and written in order.
    const int workers = static_cast<int>(threads);
    const int batch = 8 * workers;
    for (int start = 0; start < frames; start += batch) {
        const int n = std::min(batch, frames - start);
        std::vector<std::vector<unsigned char>> images(n);
        std::atomic<int> next{0};
        std::vector<std::thread> pool;
        for (int w = 0; w < workers; ++w)
            pool.emplace_back([&] {
                for (int i; (i = next++) < n;) images[i] = render(start + i);
            });
        for (std::thread &th : pool) th.join();
        for (int i = 0; i < n; ++i) {
            if (truth) {
                std::string line = std::to_string(start + i);
                framePlanes(tracks, timeOf(start + i), cam, markers, markerWidth, &line);
                std::fprintf(truth, "%s\n", line.c_str());
            }
            if (arVideoWriterWrite(writer, images[i].data()) != 0) {
                arVideoWriterClose(writer);
                if (truth) std::fclose(truth);
                return 1;
            }
        }
    }
    arVideoWriterClose(writer);
    if (truth && std::fclose(truth) != 0) {
        std::fprintf(stderr, "fenlow-make-demo: cannot write %s\n", truthFile.c_str());
        return 1;
    }
    std::printf("Wrote video \"%s\": %d frames of %d x %d at %g fps\n", output.c_str(), frames, kWidth, kHeight, fps);
    if (truth)
        std::printf("Wrote ground truth \"%s\": a line per frame\n", truthFile.c_str());
    return 0;
}
