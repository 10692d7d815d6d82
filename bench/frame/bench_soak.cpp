// Runs the real frame cycle for many frames through every mode, switching
// modes, expressions and the relief switch as it goes, and reports resident
// memory and live GL textures at the start, along the way and at the end.
#include "bench_support.h"

#include "panel/panel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    long frames = 100000;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--frames") && i + 1 < argc) {
            frames = atol(argv[++i]);
        } else {
            fprintf(stderr, "usage: fenlow-bench-soak [--frames N]\n");
            return 2;
        }
    }
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("fenlow-bench-soak-" + std::to_string(getpid()))).string();
    makeBenchRunFolder(dir, 30);
    fflush(stdout);
    FILE *quiet = freopen("/dev/null", "w", stdout);
    (void)quiet;
    startProgram(dir);

    // Settle first, so start-up allocations don't count as growth.
    for (int f = 0; f < 200; f++) runOneFrame();
    const long startKiB = residentKiB();
    const int startTextures = liveTextures();
    fprintf(stderr, "%10s %12s %14s\n", "frame", "resident KiB", "live textures");
    fprintf(stderr, "%10d %12ld %14d\n", 0, startKiB, startTextures);

    long endKiB = startKiB;
    int endTextures = startTextures;
    const long every = frames / 10 > 0 ? frames / 10 : 1;
    for (long f = 1; f <= frames; f++) {
        // A new mode every 500 frames, a new expression or relief every 100.
        if (f % 500 == 0) chooseMode((f / 500) % 3);
        if (f % 100 == 0) {
            chooseExpression((f / 100) % 4);
            chooseRelief((f / 100) % 2);
        }
        runOneFrame();
        if (f % every == 0 || f == frames) {
            endKiB = residentKiB();
            endTextures = liveTextures();
            fprintf(stderr, "%10ld %12ld %14d\n", f, endKiB, endTextures);
        }
    }
    fprintf(stderr, "resident memory: %ld KiB at the start, %ld KiB at the end (%+ld KiB)\n", startKiB, endKiB,
            endKiB - startKiB);
    fprintf(stderr, "live textures: %d at the start, %d at the end\n", startTextures, endTextures);
    std::filesystem::remove_all(dir);
    return 0;
}
