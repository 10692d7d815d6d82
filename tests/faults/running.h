// The program as a real process on a display of the test's own, driven and
// photographed while it runs.
#ifndef FENLOW_TESTS_FAULTS_RUNNING_H
#define FENLOW_TESTS_FAULTS_RUNNING_H

#include "expected_output.h"
#include "support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

struct Running {
    std::string display;
    std::string dir;
    int pid = 0;
    std::string window;  // empty until the window shows
    FrameLog log;        // what the program's displays showed
    // The process has ended (it may not have been reaped yet).
    bool ended() const;
    std::string x(const std::string &command) const;
    Shot shot() const;
    // A key typed over the drawing area.
    void key(const char *name) const;
};

// Runs the program in `dir` with video configuration `config` (relative to
// `dir`). `drive` is called once the window shows and must end the program;
// `watch`, if given, instead runs as soon as the process starts.
ProcessResult runProgram(const std::string &display, const std::string &dir, const std::string &config,
                         const std::function<void(Running &)> &drive,
                         const std::function<void(Running &)> &watch = nullptr);

void waitMs(int ms);

// Tests that run the program on a display of the suite's own.
class OwnDisplay : public testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    static PrivateDisplay display;
};

#endif
