// The control panel in the running program: its controls at start, the
// rebuild of the expression list on every change of mode, and how the
// display treats the cartoon part flags in each mode.
#include "app/app.h"
#include "fixture.h"
#include "mask/mask.h"
#include "panel/panel.h"
#include "support.h"

#include <glui/glui_test.h>

#include <GL/freeglut.h>
#include <gtest/gtest.h>


namespace {

class Panel : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        std::string dir = makeScratchDir("panel");
        // Marker 3 (the head) in every frame.
        std::vector<unsigned char> frame = renderFrame({{3, 0, 0, 450, 15, 0, 80}});
        writeRunFolder(dir, {0, 1, 2, 3}, std::vector<std::vector<unsigned char>>(12, frame));
        startProgramInProcess(dir);
    }
};

// What the toolkit does when the user picks a mode button: it writes the
// live variable, takes the control's value from it and calls back, unless
// the button was already selected.
void chooseMode(int mode)
{
    if (modeGroup->get_int_val() == mode) return;
    modeLive = mode;
    GLUI_Master.sync_live_all();
    onControlChanged(modeGroupId);
}

std::vector<std::string> itemTexts(GLUI_Listbox *list)
{
    std::vector<std::string> texts;
    for (const auto &item : gluiTestItems(list)) texts.push_back(item.second + "=" + std::to_string(item.first));
    return texts;
}

void setAllFlags()
{
    facePartFlags.head = facePartFlags.eyebrows = facePartFlags.mouth = facePartFlags.eyes = 1;
}

bool allFlagsClear()
{
    return !facePartFlags.head && !facePartFlags.eyebrows && !facePartFlags.mouth && !facePartFlags.eyes;
}

const std::vector<std::string> expressions = {"Sad=0", "Angry=1", "Happy=2", "Neutral=3"};

// "Enabled" is as the user sees it (the control and its panel). The two
// lists share one panel and one of them is always expected enabled, so the
// panel is, and the other list's state is its own.
TEST_F(Panel, ControlsAtStart)
{
    ASSERT_NE(controlPanel, nullptr);
    EXPECT_EQ(modeGroup->get_int_val(), realfaceMask);
    EXPECT_EQ(gluiTestId(modeGroup), modeGroupId);
    EXPECT_EQ(gluiTestLabel(gluiTestContainer(modeGroup)), "Mode:");
    std::vector<GLUI_Control *> buttons = gluiTestButtons(modeGroup);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(gluiTestLabel(buttons[0]), "Realface Mask");
    EXPECT_EQ(gluiTestLabel(buttons[1]), "Animated Mask");
    EXPECT_EQ(gluiTestLabel(buttons[2]), "Permanent Mask");

    EXPECT_EQ(gluiTestLabel(expressionList), "Choose Model: ");
    EXPECT_EQ(gluiTestId(expressionList), expressionListId);
    EXPECT_EQ(gluiTestLabel(gluiTestContainer(expressionList)), "Fenlow options:");
    EXPECT_TRUE(gluiTestItems(expressionList).empty());
    EXPECT_EQ(gluiTestShownText(expressionList), "");
    EXPECT_FALSE(gluiTestEnabled(expressionList));
    EXPECT_EQ(expressionList->get_int_val(), 0);

    EXPECT_EQ(gluiTestLabel(reliefList), "Enable 3D mask");
    EXPECT_EQ(gluiTestId(reliefList), reliefListId);
    EXPECT_EQ(gluiTestContainer(reliefList), gluiTestContainer(expressionList));
    EXPECT_EQ(itemTexts(reliefList), (std::vector<std::string>{"Enable=0", "Disable=1"}));
    EXPECT_EQ(gluiTestShownText(reliefList), "Enable");
    EXPECT_TRUE(gluiTestEnabled(reliefList));
    EXPECT_EQ(reliefList->get_int_val(), reliefEnable);
}

TEST_F(Panel, EveryChangeOfModeRebuildsAndClears)
{
    chooseMode(realfaceMask);

    setAllFlags();
    chooseMode(animatedMask);
    EXPECT_TRUE(allFlagsClear());
    EXPECT_EQ(itemTexts(expressionList), expressions);
    EXPECT_EQ(gluiTestShownText(expressionList), "Sad");
    EXPECT_EQ(expressionList->get_int_val(), expressionSad);
    EXPECT_TRUE(gluiTestEnabled(expressionList));
    EXPECT_FALSE(gluiTestEnabled(reliefList));

    // The user picks "Happy"; then the mode changes from 1 to 2.
    expressionLive = expressionHappy;
    GLUI_Master.sync_live_all();
    EXPECT_EQ(expressionList->get_int_val(), expressionHappy);
    setAllFlags();
    chooseMode(permanentMask);
    EXPECT_TRUE(allFlagsClear());
    EXPECT_EQ(itemTexts(expressionList), expressions);
    EXPECT_EQ(expressionList->get_int_val(), expressionSad);
    EXPECT_EQ(expressionLive, expressionHappy);  // the control, not the variable, counts

    // Choosing the selected mode again, or another expression or relief
    // setting, rebuilds nothing and keeps the parts.
    setAllFlags();
    chooseMode(permanentMask);
    onControlChanged(expressionListId);
    onControlChanged(reliefListId);
    EXPECT_FALSE(allFlagsClear());

    // Back to "Realface Mask": the list keeps its items, greyed out.
    chooseMode(realfaceMask);
    EXPECT_TRUE(allFlagsClear());
    EXPECT_EQ(itemTexts(expressionList), expressions);
    EXPECT_FALSE(gluiTestEnabled(expressionList));
    EXPECT_TRUE(gluiTestEnabled(reliefList));
}

TEST_F(Panel, DisplayClearsThePartsOnlyInAnimatedMask)
{
    chooseMode(animatedMask);
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    ASSERT_EQ(markersFound, 1);
    EXPECT_TRUE(lastSwap.anyDepthWritten());  // the head was drawn
    EXPECT_TRUE(allFlagsClear());

    chooseMode(permanentMask);
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    ASSERT_EQ(markersFound, 1);
    EXPECT_EQ(facePartFlags.head, 1);
    // The collected head is drawn again without any new frame.
    glutSetWindow(mainWindow);
    onDisplay();
    EXPECT_EQ(facePartFlags.head, 1);
    EXPECT_TRUE(lastSwap.anyDepthWritten());

    chooseMode(realfaceMask);
    ASSERT_NO_FATAL_FAILURE(grabAndDisplay());
    EXPECT_TRUE(allFlagsClear());
}

}  // namespace
