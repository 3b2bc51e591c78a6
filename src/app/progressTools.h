#pragma once
// The tool dialogs this build has, and what the test control channel reads of them.
#include "shell/mainTools.h"

#include <memory>

// What the debug window did so far (main thread), for the test control channel.
struct _KOV_SDebugWindowFacts {
    int open = 0;     // open now
    int opened = 0;   // windows opened
    int records = 0;  // records it showed
};

class KOV_IAppTools : public KOV_IMainTools {
public:
    virtual _KOV_SDebugWindowFacts DebugWindowFacts() const = 0;
};

KOV_IAppTools* CreateMainTools();
