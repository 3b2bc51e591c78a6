#pragma once
// The test control channel: with TRAVISK_TEST_CONTROL set to a socket path,
// the running program takes input, waits, dumps and state questions from a
// test over a UNIX socket, and message boxes and the folder chooser take
// scripted answers instead of a user. Off unless the variable is set.
//
// One command per line, one answer line each ("ok ..." or "error ..."):
//   click X Y | move X Y | wheel X Y N | key NAME | drop PATH...
//   wait-idle | dump FILE.png | state | rect SLOT (a panel's window rectangle) | boxes
//   answer-box N (the next box answers N) | choose-folder PATH (the next
//   chooser picks PATH; with none queued a chooser is cancelled)
//   play LIST INDEX (opens entry INDEX of the loaded calendar's list LIST
//   as the thumbnail's play button does)
//   form | form-set ID VALUE | form-press ID | form-close (the dialog on top)
//   owner COMMAND [W [L]] (an OWNER_CMD_ posted to the panel owner, as a
//   panel's button would)
#include <memory>

class KOV_CMainWindow;
class KOV_IAppTools;

// With the switch on and TRAVISK_TEST_CARD set to a folder, that folder
// answers as a mounted removable card (the card tools open on it). Call
// before the window is made.
void UseTestCard();

// Null when the switch is off or the socket cannot be served (logged).
// tools (may be null) tell the state line about the debug window.
std::shared_ptr<void> StartTestControl(KOV_CMainWindow& window, const KOV_IAppTools* tools);
