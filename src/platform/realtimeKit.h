#pragma once
// The desktop's RealtimeKit service over D-Bus: it raises a thread of ours to
// a higher priority (a lower nice value) or a realtime turn for a user who
// may not do that himself, as sound servers have their threads raised. Its
// policy caps the level (nice -15 and realtime priority 20 unless configured
// otherwise) and how often a user may ask.
#include <string>

namespace plat {

// Asks the service on the system bus (DBUS_SYSTEM_BUS_ADDRESS, as every D-Bus
// client reads it) to set thread tid of this process to niceLevel, waiting at
// most timeoutMs. True once the service has done it; false with *error when
// there is no bus or no service, or it refused. Every call goes over one
// connection of the process's. A bus where no service answered is not asked
// again: a later thread would only wait for nothing.
bool RaiseThreadThroughRealtimeKit(long tid, int niceLevel, int timeoutMs, std::string* error);
// The same for a realtime round-robin turn at priority, which the service
// grants only to a process whose realtime CPU time is capped (RLIMIT_RTTIME).
bool MakeThreadRealtimeThroughRealtimeKit(long tid, int priority, int timeoutMs, std::string* error);

}  // namespace plat
