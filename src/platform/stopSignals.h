#pragma once
// The stop requests a desktop session or a terminal sends (SIGTERM, SIGINT,
// SIGHUP), taken on GLib's default main context instead of ending the process
// where it stands: whoever runs the main loop sees them and closes the program
// its own way, so what that close saves is kept.

namespace plat {

class StopSignals {
public:
    StopSignals() = default;
    // Stops watching: the signals end the process again.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Main thread. From here on each of the three signals is noted when the
    // default main context next runs; false when one could not be watched.
    bool Watch();
    // The last signal noted (main thread), or 0.
    int Received() const { return m_received; }

private:
    struct Source {
        StopSignals* self;
        int signal;
        unsigned id;
    };
    Source m_sources[3] = {};
    int m_received = 0;
};

}  // namespace plat
