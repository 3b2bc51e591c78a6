#include "panels/movieSpeed.h"

int SpeedPercent(int speedIndex) {
    static const int kSlow[] = {12, 25, 50};
    return speedIndex >= 0 && speedIndex < 3 ? kSlow[speedIndex] : 100;
}

int SpeedMode(int speedIndex) { return speedIndex == SPEED_INDEX_NORMAL ? 0 : 1; }

int NextSpeedIndex(int oldIndex, int faster) {
    static const int kSlower[SPEED_INDEX_COUNT] = {3, 0, 1, 2, 3, 4, 5};
    static const int kFaster[SPEED_INDEX_COUNT] = {1, 2, 3, 4, 5, 6, 3};
    if (oldIndex < 0 || oldIndex >= SPEED_INDEX_COUNT) return SPEED_INDEX_NORMAL;
    return faster ? kFaster[oldIndex] : kSlower[oldIndex];
}

int FastJumpMs(int speedIndex) {
    switch (speedIndex) {
        case 4: return 200;
        case 5: return 400;
        case 6: return 800;
        default: return 0;
    }
}

int SkipStepMs(int count) { return count < 50 ? (count + 9) / 10 * 1000 : 5000; }
