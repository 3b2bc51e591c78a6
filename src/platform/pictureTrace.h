#pragma once
// A debug trace of each movie picture's road to the screen. With
// TRAVISK_TRACE_PICTURES=path in the environment when the program starts,
// every step below writes one line to the end of that file (after a line
// "start <process id>" when the program starts):
//   <microseconds of the monotonic clock> <thread id> <step> <value> <extra>
// and without it a step costs one test of a flag. A step never waits for
// another thread: it goes into a ring that a thread of the trace's own writes
// out every 50 ms and when the program exits, so a killed program's file
// lacks at most its last 50 ms.

namespace plat {

enum class PictureStep {
    Decoded,       // the decoder wrote a picture into a frame buffer (buffer)
    Timed,         // the next picture's time was set: the period after this one, the skew from the sound (both in us)
    Presented,     // the picture's time came: handed to the movie panel (position in ms, buffer)
    Drawn,         // the movie panel drew it into its surface (buffer)
    RecordDrawn,   // a record panel drew the picture's record (slot, 1 when late)
    PaintAsked,    // the repaint of a picture was asked for (panels asked for, record panels late)
    Composed,      // the window picture was composed (panels asked for)
    Sent,          // its put went out to the X server (changed pixels)
    Put,           // the X server had done it (changed pixels)
    SoundSkipped,  // a sound device that started late: the sound written up to then and the picture's time (both in us)
};

// Whether the trace is being written.
bool PictureTraceOn();
// Writes one step; any thread.
void TracePicture(PictureStep step, long value = -1, long extra = -1);

}  // namespace plat
