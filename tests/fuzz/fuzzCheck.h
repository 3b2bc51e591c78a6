#pragma once
// Checks for fuzz targets: a broken property stops the run at once, so the
// fuzzer keeps the input that broke it (and the replay test fails on it).
#include <cstddef>
#include <cstring>

inline void Require(bool condition) {
    if (!condition) __builtin_trap();
}

// A text field that holds its terminating zero inside its size.
inline bool Terminated(const char* text, size_t size) { return std::memchr(text, '\0', size) != nullptr; }
