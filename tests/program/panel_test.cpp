// The control panel in the running program: its controls at start, the
// rebuild of the expression list on every change of mode, and how the
// display treats the cartoon part flags in each mode.
#include "app/app.h"
#include "fixture.h"
#include "mask/mask.h"
#include "panel/panel.h"
#include "support.h"

#include "glui_impl.h"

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
    for (const glui::ListItem &item : list->impl()->items) texts.push_back(item.text + "=" + std::to_string(item.id));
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

TEST_F(Panel, ControlsAtStart)
{
    ASSERT_NE(controlPanel, nullptr);
    EXPECT_EQ(modeGroup->get_int_val(), realfaceMask);
    GLUI_ControlImpl *group = modeGroup->impl();
    EXPECT_EQ(group->id, modeGroupId);
    EXPECT_EQ(group->parent->name, "Mode:");
    ASSERT_EQ(group->buttons.size(), 3u);
    EXPECT_EQ(group->buttons[0]->name, "Realface Mask");
    EXPECT_EQ(group->buttons[1]->name, "Animated Mask");
    EXPECT_EQ(group->buttons[2]->name, "Permanent Mask");

    GLUI_ControlImpl *expression = expressionList->impl();
    EXPECT_EQ(expression->name, "Choose Model: ");
    EXPECT_EQ(expression->id, expressionListId);
    EXPECT_EQ(expression->parent->name, "Fenlow options:");
    EXPECT_TRUE(expression->items.empty());
    EXPECT_EQ(expression->shownText, "");
    EXPECT_FALSE(expression->enabled);
    EXPECT_EQ(expressionList->get_int_val(), 0);

    GLUI_ControlImpl *relief = reliefList->impl();
    EXPECT_EQ(relief->name, "Enable 3D mask");
    EXPECT_EQ(relief->id, reliefListId);
    EXPECT_EQ(relief->parent, expression->parent);
    EXPECT_EQ(itemTexts(reliefList), (std::vector<std::string>{"Enable=0", "Disable=1"}));
    EXPECT_EQ(relief->shownText, "Enable");
    EXPECT_TRUE(relief->enabled);
    EXPECT_EQ(reliefList->get_int_val(), reliefEnable);
}

TEST_F(Panel, EveryChangeOfModeRebuildsAndClears)
{
    chooseMode(realfaceMask);

    setAllFlags();
    chooseMode(animatedMask);
    EXPECT_TRUE(allFlagsClear());
    EXPECT_EQ(itemTexts(expressionList), expressions);
    EXPECT_EQ(expressionList->impl()->shownText, "Sad");
    EXPECT_EQ(expressionList->get_int_val(), expressionSad);
    EXPECT_TRUE(expressionList->impl()->enabled);
    EXPECT_FALSE(reliefList->impl()->enabled);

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
    EXPECT_FALSE(expressionList->impl()->enabled);
    EXPECT_TRUE(reliefList->impl()->enabled);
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
