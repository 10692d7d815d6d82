// libFuzzer entry; FENLOW_FUZZ_TARGET names the target this binary runs.
#include "targets.h"

#include <fcntl.h>
#include <unistd.h>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The loaders print progress to standard output; keep the fuzzer's
    // console readable.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return FENLOW_FUZZ_TARGET(data, size);
}
