/*
 * Turns three stop signals into a number to poll: Watch adds a GLib source for each, whose
 * callback stores the signal in m_received, and the destructor removes them.
 */
#include "platform/stopSignals.h"

#include <glib-unix.h>

#include <csignal>

namespace plat {

StopSignals::~StopSignals() {
    for (Source& source : m_sources) {
        if (source.id != 0) g_source_remove(source.id);
        source.id = 0;
    }
}

bool StopSignals::Watch() {
    const int signals[] = {SIGTERM, SIGINT, SIGHUP};
    bool all = true;
    for (int i = 0; i < 3; ++i) {
        Source& source = m_sources[i];
        // A repeated Watch retries only the signals that failed before.
        if (source.id != 0) continue;
        source = {this, signals[i], 0};
        source.id = g_unix_signal_add(
            signals[i],
            +[](gpointer data) -> gboolean {
                const Source* s = static_cast<const Source*>(data);
                s->self->m_received = s->signal;
                // Keeps the source, so a repeated signal is noted too.
                return G_SOURCE_CONTINUE;
            },
            &source);
        all = all && source.id != 0;
    }
    return all;
}

}  // namespace plat
