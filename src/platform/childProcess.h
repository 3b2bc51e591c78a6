#pragma once
// Programs this one starts (the formatter, mount, an editor, the browser).
// A child gets the realtime CPU limits the process started with, not those
// it set for its own realtime thread (RestoreStartingLimits): the limits
// pass to a child, and without our SIGXCPU handler their soft limit would
// end a child that runs a thread realtime 50 ms without a rest.
#include <sys/types.h>

#include <string>
#include <vector>

typedef struct _GAppInfo GAppInfo;
typedef struct _GAppLaunchContext GAppLaunchContext;

namespace plat {

struct ChildOptions {
    bool inputFromNull = false;    // stdin on /dev/null, else this process's
    bool ownProcessGroup = false;  // so that a stop reaches whatever it starts
};

// Starts argv[0] (searched in PATH) with this process's environment and
// descriptors 0-2 only. The child's pid, to be reaped by the caller; -1 with
// *error when it cannot start.
pid_t StartChild(const std::vector<std::string>& argv, const ChildOptions& options, std::string* error);

// Opens uri with app, the way GIO launches a desktop application (context:
// its display and time stamp, or null). An application the desktop starts
// over D-Bus is the session's child, not ours. False with *error.
bool LaunchApp(GAppInfo* app, const std::string& uri, GAppLaunchContext* context, std::string* error);

}  // namespace plat
