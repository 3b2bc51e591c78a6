#pragma once
// The fixture of the whole-program journeys: a sample card, the program
// started with its test control channel on, and the window dumps of each
// step kept under <build>/test-dumps/journeys/<test>/ (a contact sheet of
// them all is written after the journeys: contactSheet.cpp).
#include "controlClient.h"
#include "platform/pngImage.h"
#include "testSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace apptest {

// Owner slots the journeys look at.
enum JourneySlot {
  SLOT_MOVIE = 0,
  SLOT_CALENDAR = 2,
  SLOT_MENU_BAR = 4,
  SLOT_MEDIA_LIST = 5,
  SLOT_MOVIE_CONTROL = 6,
  SLOT_MOVIE_DETAIL = 7,
  SLOT_THUMBNAIL = 14,
  SLOT_VOLUME_BAR = 15,
  SLOT_LOG_PLAY = 18
};

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    bool Empty() const { return right <= left || bottom <= top; }
    int CentreX() const { return (left + right) / 2; }
    int CentreY() const { return (top + bottom) / 2; }
};

// Every file's size, modification time and bytes below root, by relative path.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root);

// How many pixels of r differ between two dumps (-1 when their sizes differ).
int Changed(const plat::DecodedPng& a, const plat::DecodedPng& b, const Rect& r);

class Journey : public ::testing::Test {
protected:
    void SetUp() override;

    // Starts the program (again) with this journey's settings folder.
    void Start();
    Rect PanelRect(int slot);
    // Dumps the window as name.png under this journey's folder and reads it back.
    plat::DecodedPng Dump(const std::string& name);
    // Opens root (the card by default) by dropping it and waits until the
    // calendar drew it.
    void OpenCard(const plat::DecodedPng& before, const std::filesystem::path& root = {});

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
