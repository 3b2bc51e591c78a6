#pragma once
// The code of the exception of type E a call throws, -1 when it throws none.
#include <functional>

#include "runtime/exceptions.h"

template <typename E>
int ThrownCode(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& e) {
        return e.Code();
    }
    return -1;
}
