#pragma once
// What every test runs with (the recorder's time zone, no sound device, where
// the sources and the build are), so that a test executable started by hand
// runs as under CTest.

namespace testenv {

// Sets each of the tests' variables the environment does not already set, and
// makes the C library read the time zone again.
void UseTestEnvironment();

}  // namespace testenv
