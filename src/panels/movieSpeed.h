#pragma once
// The movie panel's play speeds: seven steps from 1/8 to 8 times, what the
// decoder is told for each, and the jumps of fast play and of a held skip
// button.

// 1/8, 1/4, 1/2, 1, 2, 4, 8 times.
constexpr int SPEED_INDEX_NORMAL = 3;
constexpr int SPEED_INDEX_COUNT = 7;
// Fast play shows a jump each tick of the panel's timer.
constexpr int MOVIE_FAST_TICK_MS = 100;

// Decoder playback percent of a speed index.
int SpeedPercent(int speedIndex);
// Decoder speed mode of a speed index: 0 (the sound's own clock, with sound)
// only at normal speed.
int SpeedMode(int speedIndex);
// The speed index after slower (faster = 0) or faster (1).
int NextSpeedIndex(int oldIndex, int faster);
// Fast-forward jump per 100 ms tick of a speed index (0: not fast).
int FastJumpMs(int speedIndex);
// Skip step (ms) of a held skip button's repeat count above 1.
int SkipStepMs(int count);
