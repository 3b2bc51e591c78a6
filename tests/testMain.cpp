// Every test executable's main: the tests' environment first, so that
// `EXECUTABLE --gtest_filter=CASE` run by hand sees what CTest gives it.
#include "testEnvironment.h"

#include <gmock/gmock.h>

int main(int argc, char** argv) {
    testenv::UseTestEnvironment();
    testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
