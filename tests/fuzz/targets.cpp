// Fuzz entry points: each writes its input where the parser under test
// expects a file (an anonymous memory file, reached through /proc/self/fd)
// and calls the real loader.
#include "targets.h"

#include <ar/ar.h>
#include <arvideo/arvideo.h>

#include "markers/markers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// A file holding exactly the given bytes; closed when it goes out of scope.
class MemoryFile {
public:
    // Opening the path makes a new file description that starts at offset 0, so the loaders read
    // from the beginning although the writes left fd_ at the end. The path works only while this
    // object keeps fd_ open.
    MemoryFile(const uint8_t *data, size_t size, const char *suffix = "")
    {
        fd_ = memfd_create("fenlow-fuzz", 0);
        if (fd_ < 0) return;
        size_t done = 0;
        while (done < size) {
            // write may take fewer bytes than asked: if 4 of 10 go through, the next round writes
            // 6 from data + 4.
            ssize_t n = write(fd_, data + done, size - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        path_ = "/proc/self/fd/" + std::to_string(fd_) + suffix;
    }
    ~MemoryFile()
    {
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    const char *path() const { return path_.c_str(); }

private:
    int fd_ = -1;
    std::string path_;
};

void freeAllPatterns()
{
    // Loaded patterns outlive a call, so the slots are emptied before a target returns; otherwise
    // one input could affect the next.
    for (int i = 0; i < AR_PATT_NUM_MAX; i++) arFreePatt(i);
}

} // namespace

int fuzzMarkerList(const uint8_t *data, size_t size)
{
    MemoryFile file(data, size);
    if (!file.ok()) return 0;
    // The reader the tools use, then the program's loader on top of it.
    MarkerList list;
    readMarkerList(file.path(), &list);
    // A list that has entries must have declared a count at least as large: 3 entries with a count
    // of 2 abort, 2 with a count of 3 pass. The abort makes a broken rule a crash that the fuzzer
    // reports.
    if (list.entryCount > 0 && (!list.haveCount || list.entryCount > list.count)) std::abort();
    freeMarkerList(&list);
    int count = 0;
    MarkerObject *objects = loadMarkerList(file.path(), &count);
    free(objects);
    freeAllPatterns();
    return 0;
}

int fuzzPattern(const uint8_t *data, size_t size)
{
    MemoryFile file(data, size);
    if (!file.ok()) return 0;
    arLoadPatt(file.path());
    freeAllPatterns();
    return 0;
}

int fuzzCameraParam(const uint8_t *data, size_t size)
{
    MemoryFile file(data, size);
    if (!file.ok()) return 0;
    ARParam first, second;
    if (arParamLoad(file.path(), 1, &first) == 0) {
        ARParam resized;
        arParamChangeSize(&first, 320, 240, &resized);
        double ix, iy, ox, oy;
        arParamObserv2Ideal(resized.dist_factor, 10.0, 20.0, &ix, &iy);
        arParamIdeal2Observ(resized.dist_factor, ix, iy, &ox, &oy);
    }
    arParamLoad(file.path(), 2, &first, &second);
    return 0;
}

int fuzzVideoConfig(const uint8_t *data, size_t size)
{
    MemoryFile file(data, size);
    if (!file.ok()) return 0;
    if (arVideoOpen(file.path()) == 0) {
        int x, y;
        arVideoInqSize(&x, &y);
        arVideoClose();
    }
    return 0;
}

int fuzzDetector(const uint8_t *data, size_t size)
{
    if (size < 3) return 0;
    // The first bytes choose a small image size and the threshold; the rest
    // are the pixels, repeated to fill the image.
    const int width = 16 + data[0] % 113;
    // Both sides come out between 16 and 128: a byte of 200 gives 16 + 200 % 113 = 103.
    const int height = 16 + data[1] % 113;
    const int thresh = data[2];
    data += 3;
    size -= 3;

    ARParam param;
    std::memset(&param, 0, sizeof(param));
    param.xsize = width;
    param.ysize = height;
    param.mat[0][0] = width;
    param.mat[0][2] = width / 2.0;
    param.mat[1][1] = width;
    param.mat[1][2] = height / 2.0;
    param.mat[2][2] = 1.0;
    param.dist_factor[0] = width / 2.0;
    param.dist_factor[1] = height / 2.0;
    param.dist_factor[2] = 10.0;
    param.dist_factor[3] = 1.0;
    arInitCparam(&param);

    std::string image(static_cast<size_t>(width) * height * 3, '\0');
    // With only the three leading bytes there are no pixels to repeat: the image stays black and i
    // % 0 is avoided.
    if (size > 0) {
        for (size_t i = 0; i < image.size(); i++) image[i] = static_cast<char>(data[i % size]);
    }
    ARMarkerInfo *info = nullptr;
    int count = 0;
    ARUint8 *pixels = reinterpret_cast<ARUint8 *>(&image[0]);
    if (arDetectMarker(pixels, thresh, &info, &count) == 0) {
        double center[2] = {0.0, 0.0};
        for (int i = 0; i < count; i++) {
            double conv[3][4];
            // The continuing estimate starts from a previous pose, so it runs only when the first
            // one succeeded; conv serves as both input and result.
            if (arGetTransMat(&info[i], center, 80.0, conv) >= 0) {
                arGetTransMatCont(&info[i], conv, center, 80.0, conv);
            }
        }
    }
    arDetectMarkerLite(pixels, thresh, &info, &count);
    return 0;
}

// The regression test uses each name as a directory name and skips directories that do not exist,
// so a renamed entry needs its directories renamed too.
const FuzzTarget fuzzTargets[] = {
    {"marker_list", fuzzMarkerList}, {"pattern", fuzzPattern},  {"camera_param", fuzzCameraParam},
    {"video_config", fuzzVideoConfig}, {"detector", fuzzDetector},
};
const int fuzzTargetCount = sizeof(fuzzTargets) / sizeof(fuzzTargets[0]);
