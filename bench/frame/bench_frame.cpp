// Times the program's frame cycle in a 640 x 480 window, per mask mode:
// the idle step (grab, detection, pose) and the display, as fast as the
// rendered frames come. Prints median and 90th percentile per mode and the
// start-up time to the first drawn frame; the frames a second
// fenlow-render reaches on the same frames in each mode; then runs the
// program as a process of its own on a 5 fps and a 30 fps source and
// prints the CPU time it spends per second.
#include "bench_support.h"

#include "panel/panel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

#ifdef FENLOW_RENDER_EXE
// fenlow-render's own figure for a whole run of the scene's frames into an
// MP4 (start-up not counted): the frames a second of its last progress
// line; a negative value when the run failed.
static double renderFramesPerSecond(const std::string &dir, const char *options)
{
    const std::string command = "cd '" + dir + "' && '" FENLOW_RENDER_EXE "' Data/bench -o render.mp4 " +
                                options + " 2>&1";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string output;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
    const int status = pclose(pipe);
    std::filesystem::remove(std::filesystem::path(dir) / "render.mp4");
    const size_t line = output.rfind(" frames, ");
    if (status != 0 || line == std::string::npos) {
        fprintf(stderr, "fenlow-render %s failed:\n%s", options, output.c_str());
        return -1;
    }
    return atof(output.c_str() + line + strlen(" frames, "));
}
#endif

int main(int argc, char **argv)
{
    int frames = 200;
    int warmup = 20;
    double cpuSeconds = 10;
#ifdef FENLOW_EXE
    // The program whose CPU use is measured: this build's, or another's.
    std::string program = FENLOW_EXE;
#else
    std::string program;
#endif
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = atoi(argv[++i]);
        } else if (!strcmp(argv[i], "--program") && i + 1 < argc) {
            program = argv[++i];
        } else if (!strcmp(argv[i], "--quick")) {
            frames = 40;
            warmup = 5;
            cpuSeconds = 5;
        } else {
            fprintf(stderr, "usage: fenlow-bench-frame [--frames N] [--quick] [--program FENLOW]\n");
            return 2;
        }
    }
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("fenlow-bench-frame-" + std::to_string(getpid()))).string();
    makeBenchRunFolder(dir, 60);
    makeEmptyFrames(dir, 30);
    // The program's own start-up lines are not part of the report.
    fflush(stdout);
    FILE *quiet = freopen("/dev/null", "w", stdout);
    const double startup = startProgram(dir);

    struct Case {
        const char *name;
        int mode;
        int relief;
    };
    const Case cases[] = {
        {"Realface Mask, 3-D (three relief faces)", realfaceMask, reliefEnable},
        {"Realface Mask, flat (three relief faces)", realfaceMask, reliefDisable},
        {"Animated Mask (full cartoon face)", animatedMask, reliefEnable},
        {"Permanent Mask (full cartoon face)", permanentMask, reliefEnable},
    };
    std::string report;
    char line[256];
    snprintf(line, sizeof line, "%-42s %8s %8s %8s %8s %8s %8s\n", "mode (7 markers in view)", "idle", "idle",
             "display", "display", "frame", "frame");
    report += line;
    snprintf(line, sizeof line, "%-42s %8s %8s %8s %8s %8s %8s\n", "", "median", "p90", "median", "p90", "median",
             "p90");
    report += line;
    for (const Case &c : cases) {
        chooseMode(c.mode);
        chooseRelief(c.relief);
        std::vector<double> idle, display, total;
        for (int f = 0; f < warmup + frames; f++) {
            FrameTimes t = runOneFrame();
            if (f < warmup) continue;
            idle.push_back(t.idleMs);
            display.push_back(t.displayMs);
            total.push_back(t.idleMs + t.displayMs);
        }
        snprintf(line, sizeof line, "%-42s %8.2f %8.2f %8.2f %8.2f %8.2f %8.2f\n", c.name, percentile(idle, 0.5),
                 percentile(idle, 0.9), percentile(display, 0.5), percentile(display, 0.9), percentile(total, 0.5),
                 percentile(total, 0.9));
        report += line;
    }
    snprintf(line, sizeof line, "start-up to the first drawn frame: %.3f s\n", startup);
    report += line;
#ifdef FENLOW_RENDER_EXE
    report += "fenlow-render, the 60 frames into an MP4 (frames/s): ";
    const char *renderCases[][2] = {{"realface 3-D", ""},
                                    {"realface flat", "--flat"},
                                    {"animated", "--mode animated"},
                                    {"permanent", "--mode permanent"}};
    for (int i = 0; i < 4; i++) {
        snprintf(line, sizeof line, "%s%s %.1f", i ? ", " : "", renderCases[i][0],
                 renderFramesPerSecond(dir, renderCases[i][1]));
        report += line;
    }
    report += "\n";
#endif
    snprintf(line, sizeof line, "(milliseconds; %d frames a mode after %d warm-up frames; idle = grab + detection + pose)\n",
             frames, warmup);
    report += line;
    // The whole process: capture thread, frame cycle, drawing (Mesa's
    // threads too), and whatever the idle loop spends between frames.
    if (!program.empty()) {
        report += "CPU seconds per wall second of " + program + ", camera picture without markers:\n";
        for (int fps : {5, 30}) {
            const double cpu = processCpuPerWallSecond(program, dir, fps, 3.0, cpuSeconds);
            snprintf(line, sizeof line, "  %2d fps source: %.3f\n", fps, cpu);
            report += line;
        }
        snprintf(line, sizeof line, "(over %.0f s each, after 3 s of start-up and warm-up)\n", cpuSeconds);
        report += line;
    }
    fputs(report.c_str(), stderr);
    (void)quiet;
    std::filesystem::remove_all(dir);
    return 0;
}
