/*
 * Checks the exception types of the program's areas: the code each one carries, the text of
 * what(), and the number behind each error constant. Codes are numbered per area and overlap, so a
 * handler needs the type as well as the code. All areas can be caught as std::exception and share
 * KOV_ECodedException, which holds the code.
 */
#include "runtime/exceptions.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(Exceptions, EachAreaCarriesItsCode) {
    struct Case {
        // A function instead of a stored exception object, so that each row throws its own
        // concrete type.
        std::function<void()> raise;
        int code;
    };
    const Case cases[] = {
        {[] { throw KOV_EMultiThreadException(); }, 0},
        {[] { throw KOV_EGeneralException(GENERAL_ERR_SLOT); }, 1},
        {[] { throw KOV_ELogPlayerException(LOGPLAYER_ERR_STATE); }, 3},
        {[] { throw KOV_EDecoderException(DECODER_ERR_MEMORY); }, 6},
        {[] { throw KOV_ESoundException(SOUND_ERR_OPEN); }, 3},
        {[] { throw KOV_EDrawException(DRAW_ERR_PICTURE); }, 6},
        {[] { throw KOV_EPanelException(PANEL_ERR_NOT_SUPPORTED); }, 5},
        {[] { throw KOV_EConfigException(CONFIG_ERR_NO_MEMORY); }, 5},
    };
    for (const Case& c : cases) {
        try {
            c.raise();
            // Reached only when the row did not throw.
            ADD_FAILURE();
        } catch (const std::exception& e) {  // every area is a standard exception
            const auto* coded = dynamic_cast<const KOV_ECodedException*>(&e);
            // Stops the test here, because the next line uses the pointer.
            ASSERT_NE(coded, nullptr);
            EXPECT_EQ(coded->Code(), c.code);
        }
    }
}

// what() is for the runtime log: the area and the code, and the reason
// when the thrower gave one.
TEST(Exceptions, WhatNamesTheAreaTheCodeAndTheReason) {
    EXPECT_STREQ(KOV_EDecoderException(DECODER_ERR_FAILED).what(), "decoder error 0");
    EXPECT_STREQ(KOV_EPanelException(PANEL_ERR_CREATE, "no decoder").what(), "panel error 4: no decoder");
    EXPECT_STREQ(KOV_EMultiThreadException().what(), "thread error 0");
    const std::string reason(1000, 'r');  // cut to the room the exception has, never beyond it
    const std::string text = KOV_ELogPlayerException(LOGPLAYER_ERR_OPEN, reason).what();
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    EXPECT_EQ(text.rfind("log player error 1: rrr", 0), 0u);
    EXPECT_LT(text.size(), reason.size());
    try {
        throw KOV_EConfigException(CONFIG_ERR_IO, "/card/SETUP/x.txt: Permission denied");
    } catch (...) {
        // The function takes no argument and works on the exception being handled, so it has to be
        // called inside the handler. No type is named in the catch, yet the text still has the
        // area, code and reason.
        EXPECT_EQ(DescribeCurrentException(), "card settings error 2: /card/SETUP/x.txt: Permission denied");
    }
}

TEST(Exceptions, AreasAreDistinct) {
    try {
        throw KOV_EDecoderException(DECODER_ERR_STOP);
    } catch (const KOV_ESoundException&) {
        // Handlers are tried in order, so this one would win if the decoder's exception derived
        // from the sound one.
        ADD_FAILURE();
    } catch (const KOV_EDecoderException& e) {
        EXPECT_EQ(e.Code(), 5);
    }
}

TEST(Exceptions, CodeValues) {
    // Pins each constant to its number, so inserting or reordering an enumerator shows up here.
    // Some areas leave gaps; the log player's rows, for example, go from 1 to 3.
    const int values[][2] = {
        {GENERAL_ERR_INDEX, 0},
        {GENERAL_ERR_SLOT, 1},
        {GENERAL_ERR_START, 2},
        {GENERAL_ERR_NO_MEMORY, 3},
        {GENERAL_ERR_WRITE, 4},
        {LOGPLAYER_ERR_OPEN, 1},
        {LOGPLAYER_ERR_STATE, 3},
        {DECODER_ERR_FAILED, 0},
        {DECODER_ERR_ARGUMENT, 1},
        {DECODER_ERR_STATE, 2},
        {DECODER_ERR_STOP, 5},
        {DECODER_ERR_MEMORY, 6},
        {SOUND_ERR_INIT, 0},
        {SOUND_ERR_STATE, 2},
        {SOUND_ERR_OPEN, 3},
        {SOUND_ERR_MEMORY, 4},
        {DRAW_ERR_FRAME_BUFFER, 0},
        {DRAW_ERR_ARGUMENT, 1},
        {DRAW_ERR_GET_DC, 3},
        {DRAW_ERR_GDI, 4},
        {DRAW_ERR_CREATE, 5},
        {DRAW_ERR_PICTURE, 6},
        {PANEL_ERR_ARGUMENT, 1},
        {PANEL_ERR_NO_SURFACE, 2},
        {PANEL_ERR_CREATE, 4},
        {PANEL_ERR_NOT_SUPPORTED, 5},
        {CONFIG_ERR_NO_ROOT, 0},
        {CONFIG_ERR_STATE, 1},
        {CONFIG_ERR_IO, 2},
        {CONFIG_ERR_WRITE_PROTECTED, 3},
        {CONFIG_ERR_THREAD, 4},
        {CONFIG_ERR_NO_MEMORY, 5},
        {CONFIG_ERR_ACCESS_DENIED, 6},
    };
    // The row index is printed on failure, as the constants' names are not available at run time.
    for (size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(values[i][0], values[i][1]) << i;
}

}  // namespace
