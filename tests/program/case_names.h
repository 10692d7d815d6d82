// Test names for tables of cases: the case's `what` with every character
// that may not stand in a test name turned into '_'.
#ifndef FENLOW_TESTS_PROGRAM_CASE_NAMES_H
#define FENLOW_TESTS_PROGRAM_CASE_NAMES_H

#include <gtest/gtest.h>

#include <cctype>
#include <string>

template <typename Case>
std::string caseName(const testing::TestParamInfo<Case> &info)
{
    std::string name;
    for (const char *p = info.param.what; *p; p++) name += isalnum(*p) ? *p : '_';
    return name;
}

#endif
