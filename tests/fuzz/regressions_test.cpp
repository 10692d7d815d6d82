// Runs every seed and every input a fuzzer once found troublesome through
// the same entry points, so past crashes stay fixed.
#include "targets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace fs = std::filesystem;

// In sanitizer builds: a marker list may ask for a block of any size; such an
// allocation must fail (the loader's own failure path), not end the test.
extern "C" const char *__asan_default_options()
{
    return "allocator_may_return_null=1:max_allocation_size_mb=2048";
}

namespace {

std::vector<uint8_t> readAll(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

TEST(FuzzRegressions, EverySavedInputRunsCleanly)
{
    const fs::path root = fs::path(FENLOW_SOURCE_DIR) / "tests" / "fuzz";
    int inputs = 0;
    for (int t = 0; t < fuzzTargetCount; t++) {
        for (const char *kind : {"corpus", "regressions"}) {
            const fs::path dir = root / kind / fuzzTargets[t].name;
            if (!fs::is_directory(dir)) continue;
            for (const auto &entry : fs::directory_iterator(dir)) {
                if (!entry.is_regular_file()) continue;
                std::vector<uint8_t> data = readAll(entry.path());
                SCOPED_TRACE(entry.path().string());
                testing::internal::CaptureStdout();
                testing::internal::CaptureStderr();
                fuzzTargets[t].run(data.data(), data.size());
                testing::internal::GetCapturedStdout();
                testing::internal::GetCapturedStderr();
                inputs++;
            }
        }
    }
    EXPECT_GT(inputs, 0);
}
