// Each real-time check runs once per instruction-set path, named by it.
#pragma once

#include "processor.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

inline const char* pathName(ProcessorPath path) {
    return path == ProcessorPath::avx2 ? "avx2" : "sse2";
}

// Found by GoogleTest for the test names ctest lists.
inline void PrintTo(ProcessorPath path, std::ostream* os) {
    *os << pathName(path);
}

inline std::string pathTestName(const ::testing::TestParamInfo<ProcessorPath>& param) {
    return pathName(param.param);
}
