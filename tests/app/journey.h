#pragma once
// The fixture of the whole-program journeys: a sample card, the program
// started with its test control channel on, and the window dumps of each
// step kept under <build>/test-dumps/journeys/<test>/ (a contact sheet of
// them all is written after the journeys: contactSheet.cpp).
#include "controlClient.h"
#include "platform/pngImage.h"
#include "shell/panelCommand.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    int CentreX() const { return (left + right) / 2; }
    int CentreY() const { return (top + bottom) / 2; }
};

// A digest of a file's bytes, read extent by extent: a card's log image is a
// sparse file of 300 MB, so its holes are skipped, never read or kept.
std::string ContentDigest(const std::filesystem::path& file);

// Every file's size, modification time and bytes below root, by relative path.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root);

// How many pixels of r differ between two dumps (-1 when their sizes differ).
int Changed(const plat::DecodedPng& a, const plat::DecodedPng& b, const Rect& r);

// A stand-in for the proxy the reachability check asks: it answers every
// request, so the program takes the map as reachable without the internet.
class AnsweringProxy {
public:
    AnsweringProxy();
    ~AnsweringProxy();
    AnsweringProxy(const AnsweringProxy&) = delete;
    AnsweringProxy& operator=(const AnsweringProxy&) = delete;
    int Port() const { return m_port; }

private:
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

class Journey : public ::testing::Test {
protected:
    void SetUp() override;
    // A failed journey shows the end of the program's log.
    void TearDown() override;

    // Starts the program (again) with this journey's settings folder.
    void Start();
    Rect PanelRect(int slot);
    // This journey's folder of dumps (made when missing).
    std::filesystem::path DumpFolder();
    // Dumps the window as name.png under this journey's folder and reads it back.
    plat::DecodedPng Dump(const std::string& name);
    // What the X server shows of the program's main window now (not the
    // composed picture a dump writes), as B,G,R rows; empty when there is no
    // such window.
    plat::DecodedPng Capture();
    // Captures until the screen shows what a dump composes, pixel for pixel
    // within the rectangles given (the whole window without); the last
    // capture and dump are kept as name-screen.png and name.png. The number
    // of pixels that differed.
    int ScreenMatchesDump(const std::string& name, const std::vector<Rect>& compared = {});
    // A real click (the X server's test input) at a point of the main window.
    bool RealClick(int x, int y);
    // Opens root (the card by default) by dropping it and waits until the
    // calendar drew it.
    void OpenCard(const plat::DecodedPng& before, const std::filesystem::path& root = {});
    // Where a named place of the window is now, as the program lays it out
    // (the list's bars, a calendar day, buttons: testControl.cpp's Place);
    // false while it shows no such place.
    bool PlaceOf(const std::string& place, int* x, int* y);
    // Clicks (or presses or releases at) a named place of the window.
    void At(const std::string& verb, const std::string& place);
    // On the opened sample card: shows the thumbnail of its newest continuous
    // run (the first bar of the day the list opens on) and plays it.
    void PlayNewestRun();

    // The program's command-line arguments (set before SetUp starts it).
    std::vector<std::string> arguments;
    // Run the program as a user whom file modes bind, who owns the settings
    // folder and the card (set before SetUp; as root the user is "nobody",
    // and a test run as any other user skips: its own runs cover it).
    bool unprivileged = false;
    TempFolder home;
    TempFolder cardFolder;
    const std::filesystem::path card = cardFolder.Path() / "card";
    std::unique_ptr<ControlClient> app;

private:
    std::unique_ptr<ProgramUser> m_user;  // when unprivileged
};

}  // namespace apptest
