// The panel toolkit on its own: a real GLUT main window with a panel
// sub-window, mouse input fed through the toolkit's input path and frames
// drawn in-process.
#include "glui/glui.h"
#include "glui/glui_test.h"

#include <GL/freeglut.h>
#include <gtest/gtest.h>
// After GoogleTest: Xlib's macros (None, Bool) would break its headers.
#include <GL/glx.h>
#include <X11/Xlib.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <functional>
#include <string>
#include <vector>

namespace {

int mainWindow = 0;
int mainDisplays = 0;
std::vector<int> callbackIds;
std::vector<std::pair<int, int>> reshapes;
int idleCalls = 0;

void onMainDisplay()
{
    ++mainDisplays;
    glClear(GL_COLOR_BUFFER_BIT);
    glutSwapBuffers();
}

void onReshape(int w, int h)
{
    reshapes.emplace_back(w, h);
}

void onControl(int id)
{
    callbackIds.push_back(id);
}

// Lets GLUT handle window-system events until cond holds (false after a
// minute).
bool pumpUntil(const std::function<bool()> &cond)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
        glutMainLoopEvent();
        if (cond())
            return true;
        usleep(2000);
    } while (std::chrono::steady_clock::now() < end);
    return cond();
}

// GLUT's connection to the X server, taken while a window is current.
Display *glutDisplay = nullptr;

// Takes every event the window system has made so far (a round trip makes
// sure they have all arrived) and runs the displays they ask for; twice, as
// those displays may make more.
void handleAllEvents()
{
    for (int i = 0; i < 2; ++i) {
        XSync(glutDisplay, False);
        glutMainLoopEvent();
    }
}

class Toolkit : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static bool initialised = false;
        if (!initialised) {
            int argc = 1;
            char name[] = "glui_toolkit_test";
            char *argv[] = {name, nullptr};
            glutInit(&argc, argv);
            glutSetOption(GLUT_ACTION_ON_WINDOW_CLOSE, GLUT_ACTION_CONTINUE_EXECUTION);
            glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
            initialised = true;
            // Only the input these tests feed counts, wherever the pointer is.
            gluiTestIgnoreWindowSystemInput(true);
        }
    }

    void SetUp() override
    {
        mainDisplays = 0;
        callbackIds.clear();
        reshapes.clear();
        idleCalls = 0;
        glutInitWindowPosition(0, 0);
        glutInitWindowSize(640, 480);
        mainWindow = glutCreateWindow("glui test");
        if (!glutDisplay)
            glutDisplay = glXGetCurrentDisplay();
        glutDisplayFunc(onMainDisplay);
        GLUI_Master.set_glutReshapeFunc(onReshape);
        panel = GLUI_Master.create_glui_subwindow(mainWindow, GLUI_SUBWINDOW_BOTTOM);
    }

    void TearDown() override
    {
        GLUI_Master.set_glutIdleFunc(nullptr);
        gluiTestDestroy(panel);
        glutDestroyWindow(mainWindow);
        handleAllEvents();
    }

    // The layout the program builds: a mode panel with a radio group, then
    // in a second column an options panel with two list boxes side by side.
    void buildProgramPanel(bool fillExpressions)
    {
        GLUI_Panel *mode = panel->add_panel("Mode:", GLUI_PANEL_EMBOSSED);
        group = new GLUI_RadioGroup(mode, &modeLive, 101, onControl);
        new GLUI_RadioButton(group, "Realface Mask");
        new GLUI_RadioButton(group, "Animated Mask");
        new GLUI_RadioButton(group, "Permanent Mask");
        panel->add_column(false);
        GLUI_Panel *options = panel->add_panel("Fenlow options:", GLUI_PANEL_EMBOSSED);
        expressions = new GLUI_Listbox(options, "Choose Model: ", &expressionLive, 102, onControl);
        panel->add_column_to_panel(options, false);
        relief = new GLUI_Listbox(options, "Enable 3D mask", &reliefLive, 103, onControl);
        relief->add_item(0, "Enable");
        relief->add_item(1, "Disable");
        if (fillExpressions) {
            const char *names[] = {"Sad", "Angry", "Happy", "Neutral"};
            for (int i = 0; i < 4; ++i)
                expressions->add_item(i, names[i]);
        }
        GLUI_Master.sync_live_all();
        panel->set_main_gfx_window(mainWindow);
        // Show both windows and let the first frames settle.
        ASSERT_TRUE(pumpUntil([] { return mainDisplays > 0; }));
        gluiTestSettle(panel);
        handleAllEvents();
        mainDisplays = 0;
    }

    void clickCentre(const GluiRect &r)
    {
        gluiTestClick(panel, r.centreX(), r.centreY());
    }

    // The round part of the group's button with the given index.
    GluiRect buttonRect(int index)
    {
        GluiRect r = gluiTestRect(gluiTestButtons(group).at(size_t(index)));
        r.w = r.h;
        return r;
    }

    GLUI *panel = nullptr;
    GLUI_RadioGroup *group = nullptr;
    GLUI_Listbox *expressions = nullptr;
    GLUI_Listbox *relief = nullptr;
    int modeLive = 0, expressionLive = 0, reliefLive = 0;
};

TEST_F(Toolkit, CreationLeavesTheMainWindowCurrentAndDocksAlongTheBottom)
{
    EXPECT_EQ(glutGetWindow(), mainWindow);
    buildProgramPanel(false);
    int h = gluiTestHeight(panel);
    EXPECT_GE(h, 100);
    EXPECT_LE(h, 140);
    ASSERT_TRUE(pumpUntil([&] { return gluiTestSubwindowRect(panel).y == 480 - h; }));
    GluiRect sub = gluiTestSubwindowRect(panel);
    EXPECT_EQ(sub.x, 0);
    EXPECT_EQ(sub.w, 640);
    EXPECT_EQ(sub.h, h);
    // Columns: the options panel stands right of the mode panel, the relief
    // list box right of the expression list box, both on the top row.
    GluiRect g = gluiTestRect(group), e = gluiTestRect(expressions), r = gluiTestRect(relief);
    EXPECT_GT(e.x, g.x + g.w);
    EXPECT_GT(r.x, e.x + e.w - 1);
    EXPECT_EQ(r.y, e.y);
    EXPECT_LT(e.y, g.y + g.h / 2);
}

TEST_F(Toolkit, RadioGroupFollowsClicksAndCallsBackOnlyOnChanges)
{
    buildProgramPanel(false);
    struct Case {
        int button, value, callbacks;
    };
    // Buttons are numbered in creation order; clicking the selected one does nothing.
    const Case cases[] = {{2, 2, 1}, {2, 2, 1}, {1, 1, 2}, {0, 0, 3}, {0, 0, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.button);
        clickCentre(buttonRect(c.button));
        EXPECT_EQ(group->get_int_val(), c.value);
        EXPECT_EQ(modeLive, c.value);
        ASSERT_EQ(int(callbackIds.size()), c.callbacks);
        EXPECT_EQ(callbackIds.back(), 101);
    }
}

TEST_F(Toolkit, ARealChangeAsksTheMainWindowToRedisplay)
{
    buildProgramPanel(false);
    clickCentre(buttonRect(1));
    ASSERT_EQ(callbackIds.size(), 1u);
    EXPECT_TRUE(pumpUntil([] { return mainDisplays > 0; }));

    // Clicking the selected button again changes nothing and asks for nothing.
    handleAllEvents();
    mainDisplays = 0;
    clickCentre(buttonRect(1));
    handleAllEvents();
    EXPECT_EQ(callbackIds.size(), 1u);
    EXPECT_EQ(mainDisplays, 0);
}

TEST_F(Toolkit, ListboxAddItemSelectsOnlyTheFirstItemOfAnEmptyList)
{
    buildProgramPanel(false);
    EXPECT_EQ(gluiTestShownText(expressions), "");
    EXPECT_EQ(expressions->get_int_val(), 0);
    EXPECT_EQ(gluiTestShownText(relief), "Enable");
    EXPECT_EQ(relief->get_int_val(), 0);

    expressions->add_item(7, "Seven");
    EXPECT_EQ(expressions->get_int_val(), 7);
    EXPECT_EQ(gluiTestShownText(expressions), "Seven");
    expressions->add_item(8, "Eight");
    EXPECT_EQ(expressions->get_int_val(), 7);
    EXPECT_EQ(gluiTestShownText(expressions), "Seven");
    EXPECT_EQ(gluiTestItemCount(expressions), 2);
    EXPECT_EQ(expressionLive, 0) << "program changes leave the live variable alone";
    EXPECT_TRUE(callbackIds.empty());
}

TEST_F(Toolkit, ListboxDeleteItem)
{
    buildProgramPanel(true);
    EXPECT_FALSE(expressions->delete_item(9));
    EXPECT_EQ(gluiTestItemCount(expressions), 4);
    EXPECT_EQ(gluiTestShownText(expressions), "Sad");

    // Deleting another item keeps the selection shown.
    EXPECT_TRUE(expressions->delete_item(2));
    EXPECT_EQ(gluiTestShownText(expressions), "Sad");
    // Deleting the selected one keeps the value, shows nothing.
    EXPECT_TRUE(expressions->delete_item(0));
    EXPECT_EQ(expressions->get_int_val(), 0);
    EXPECT_EQ(gluiTestShownText(expressions), "");
    // Adding to a list that still has items does not select.
    expressions->add_item(5, "Five");
    EXPECT_EQ(gluiTestShownText(expressions), "");
    EXPECT_EQ(expressions->get_int_val(), 0);
    // Empty it, and the next item added is selected again.
    for (int id : {1, 3, 5})
        EXPECT_TRUE(expressions->delete_item(id));
    EXPECT_FALSE(expressions->delete_item(1));
    EXPECT_EQ(gluiTestItemCount(expressions), 0);
    expressions->add_item(0, "Sad");
    EXPECT_EQ(gluiTestShownText(expressions), "Sad");
    EXPECT_TRUE(callbackIds.empty());
}

TEST_F(Toolkit, DropDownOpensFullyAndClosesOnChoice)
{
    buildProgramPanel(true);
    GluiRect box = gluiTestBoxRect(expressions);
    clickCentre(box);
    ASSERT_TRUE(gluiTestDropDownOpen(expressions));
    EXPECT_FALSE(gluiTestDropDownScrolls(expressions));
    GluiRect dd = gluiTestDropDownRect(expressions);
    EXPECT_GE(dd.y, box.y + box.h - 1) << "opens below the box";
    EXPECT_LE(dd.y + dd.h, gluiTestHeight(panel));
    for (int i = 0; i < 4; ++i) {
        GluiRect item = gluiTestDropDownItemRect(expressions, i);
        EXPECT_GT(item.h, 0);
        EXPECT_LE(item.y + item.h, dd.y + dd.h) << i;
    }

    clickCentre(gluiTestDropDownItemRect(expressions, 2));
    EXPECT_FALSE(gluiTestDropDownOpen(expressions));
    EXPECT_EQ(expressions->get_int_val(), 2);
    EXPECT_EQ(expressionLive, 2);
    EXPECT_EQ(gluiTestShownText(expressions), "Happy");
    EXPECT_EQ(callbackIds, std::vector<int>{102});

    // Choosing the selected item again closes the list and calls nothing.
    clickCentre(box);
    ASSERT_TRUE(gluiTestDropDownOpen(expressions));
    clickCentre(gluiTestDropDownItemRect(expressions, 2));
    EXPECT_FALSE(gluiTestDropDownOpen(expressions));
    EXPECT_EQ(callbackIds, std::vector<int>{102});

    // The other list box reports its own id.
    clickCentre(gluiTestBoxRect(relief));
    ASSERT_TRUE(gluiTestDropDownOpen(relief));
    clickCentre(gluiTestDropDownItemRect(relief, 1));
    EXPECT_EQ(relief->get_int_val(), 1);
    EXPECT_EQ(reliefLive, 1);
    EXPECT_EQ(gluiTestShownText(relief), "Disable");
    EXPECT_EQ(callbackIds, (std::vector<int>{102, 103}));
}

TEST_F(Toolkit, DisabledControlsIgnoreTheUserAndKeepTheirState)
{
    buildProgramPanel(true);
    group->disable();
    expressions->disable();
    EXPECT_FALSE(gluiTestEnabled(group));
    EXPECT_FALSE(gluiTestEnabled(expressions));
    EXPECT_TRUE(gluiTestEnabled(relief));

    clickCentre(buttonRect(2));
    clickCentre(gluiTestBoxRect(expressions));
    EXPECT_FALSE(gluiTestDropDownOpen(expressions));
    EXPECT_EQ(group->get_int_val(), 0);
    EXPECT_TRUE(callbackIds.empty());

    group->enable();
    expressions->enable();
    EXPECT_EQ(gluiTestItemCount(expressions), 4);
    EXPECT_EQ(gluiTestShownText(expressions), "Sad");
    clickCentre(buttonRect(2));
    EXPECT_EQ(group->get_int_val(), 2);
    clickCentre(gluiTestBoxRect(expressions));
    EXPECT_TRUE(gluiTestDropDownOpen(expressions));
    EXPECT_EQ(callbackIds, std::vector<int>{101});
}

TEST_F(Toolkit, ANewControlIsEnabledAndTakesItsLiveValue)
{
    modeLive = 2;
    expressionLive = 3;
    buildProgramPanel(false);
    // sync_live_all ran in buildProgramPanel, after the items were added.
    EXPECT_EQ(group->get_int_val(), 2);
    EXPECT_TRUE(gluiTestEnabled(group));
    EXPECT_TRUE(gluiTestEnabled(expressions));
    EXPECT_EQ(expressions->get_int_val(), 3);
    EXPECT_EQ(gluiTestShownText(expressions), "");
}

TEST_F(Toolkit, SyncLiveAllSetsEveryControlWithoutCallbacks)
{
    buildProgramPanel(true);
    modeLive = 1;
    expressionLive = 3;
    reliefLive = 1;
    EXPECT_EQ(group->get_int_val(), 0) << "live variables are read only on sync";
    GLUI_Master.sync_live_all();
    EXPECT_EQ(group->get_int_val(), 1);
    EXPECT_EQ(expressions->get_int_val(), 3);
    EXPECT_EQ(gluiTestShownText(expressions), "Neutral");
    EXPECT_EQ(relief->get_int_val(), 1);
    EXPECT_EQ(gluiTestShownText(relief), "Disable");
    gluiTestSettle(panel);
    EXPECT_TRUE(callbackIds.empty());
}

TEST_F(Toolkit, ViewportIsTheMainWindowLessThePanel)
{
    buildProgramPanel(false);
    ASSERT_TRUE(pumpUntil([] { return !reshapes.empty(); }));
    EXPECT_EQ(reshapes.back(), std::make_pair(640, 480));
    int h = gluiTestHeight(panel);
    int x, y, w, vh;
    GLUI_Master.get_viewport_area(&x, &y, &w, &vh);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(vh, 480 - h);

    glutSetWindow(mainWindow);
    glutReshapeWindow(800, 600);
    ASSERT_TRUE(pumpUntil([] { return reshapes.back() == std::make_pair(800, 600); }));
    glutSetWindow(mainWindow);
    GLUI_Master.get_viewport_area(&x, &y, &w, &vh);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(vh, 600 - h);
    EXPECT_TRUE(pumpUntil([&] {
        GluiRect s = gluiTestSubwindowRect(panel);
        return s.y == 600 - h && s.w == 800 && s.h == h;
    }));
}

TEST_F(Toolkit, ALongerListMakesThePanelTallerAndTheViewportFollows)
{
    buildProgramPanel(true);
    ASSERT_TRUE(pumpUntil([] { return !reshapes.empty(); }));
    int before = gluiTestHeight(panel);
    size_t reshapesBefore = reshapes.size();
    for (int id = 4; id < 7; ++id)
        expressions->add_item(id, "More");
    int after = gluiTestHeight(panel);
    EXPECT_GT(after, before);
    // The main window's reshape callback hears of it, and the viewport shrinks.
    gluiTestSettle(panel);
    ASSERT_GT(reshapes.size(), reshapesBefore);
    int x, y, w, h;
    GLUI_Master.get_viewport_area(&x, &y, &w, &h);
    EXPECT_EQ(y, after);
    EXPECT_EQ(h, 480 - after);
    ASSERT_TRUE(pumpUntil([&] { return gluiTestSubwindowRect(panel).h == after; }));

    clickCentre(gluiTestBoxRect(expressions));
    ASSERT_TRUE(gluiTestDropDownOpen(expressions));
    EXPECT_FALSE(gluiTestDropDownScrolls(expressions));
    GluiRect last = gluiTestDropDownItemRect(expressions, 6);
    EXPECT_LE(last.y + last.h, after);
}

TEST_F(Toolkit, DisablingAPanelDisablesWhatItHolds)
{
    GLUI_Panel *p = panel->add_panel("Box", GLUI_PANEL_RAISED);
    int live = 0;
    group = new GLUI_RadioGroup(p, &live, 7, onControl);
    GLUI_RadioButton *first = new GLUI_RadioButton(group, "one");
    GLUI_RadioButton *second = new GLUI_RadioButton(group, "two");
    ASSERT_TRUE(pumpUntil([&] { return gluiTestSubwindowRect(panel).h == gluiTestHeight(panel); }));
    gluiTestSettle(panel);
    EXPECT_EQ(first->get_int_val(), 1);
    EXPECT_EQ(second->get_int_val(), 0);
    p->disable();
    EXPECT_FALSE(gluiTestEnabled(group));
    EXPECT_FALSE(gluiTestEnabled(second));
    EXPECT_TRUE(gluiTestChooseButton(group, 1));
    EXPECT_EQ(group->get_int_val(), 0);
    p->enable();
    EXPECT_TRUE(gluiTestChooseButton(group, 1));
    EXPECT_EQ(group->get_int_val(), 1);
    EXPECT_EQ(second->get_int_val(), 1);
    EXPECT_EQ(live, 1);
    EXPECT_EQ(callbackIds, std::vector<int>{7});
}

TEST_F(Toolkit, QueryHooksTellHowControlsWereMade)
{
    buildProgramPanel(false);
    EXPECT_EQ(gluiTestLabel(gluiTestContainer(group)), "Mode:");
    EXPECT_EQ(gluiTestId(group), 101);
    std::vector<std::string> labels;
    for (GLUI_Control *b : gluiTestButtons(group)) {
        labels.push_back(gluiTestLabel(b));
        EXPECT_EQ(gluiTestContainer(b), group);
    }
    EXPECT_EQ(labels, (std::vector<std::string>{"Realface Mask", "Animated Mask", "Permanent Mask"}));
    EXPECT_EQ(gluiTestLabel(expressions), "Choose Model: ");
    EXPECT_EQ(gluiTestLabel(gluiTestContainer(relief)), "Fenlow options:");
    EXPECT_EQ(gluiTestId(relief), 103);
    EXPECT_EQ(gluiTestItems(relief), (std::vector<std::pair<int, std::string>>{{0, "Enable"}, {1, "Disable"}}));
}

TEST_F(Toolkit, ChoosingWorksBeforeTheWindowSystemHasShownThePanel)
{
    // No events handled: the sub-window has not yet been given its size.
    GLUI_Panel *p = panel->add_panel("", GLUI_PANEL_NONE);
    int live = 0;
    group = new GLUI_RadioGroup(p, &live, 5, onControl);
    new GLUI_RadioButton(group, "a");
    new GLUI_RadioButton(group, "b");
    expressions = new GLUI_Listbox(p, "list", nullptr, 6, onControl);
    expressions->add_item(10, "ten");
    expressions->add_item(20, "twenty");
    EXPECT_TRUE(gluiTestChooseButton(group, 1));
    EXPECT_EQ(group->get_int_val(), 1);
    EXPECT_TRUE(gluiTestChooseItem(expressions, 1));
    EXPECT_EQ(expressions->get_int_val(), 20);
    EXPECT_EQ(gluiTestShownText(expressions), "twenty");
    EXPECT_EQ(callbackIds, (std::vector<int>{5, 6}));
    expressions->disable();
    EXPECT_FALSE(gluiTestChooseItem(expressions, 0));
    EXPECT_EQ(expressions->get_int_val(), 20);
}

TEST_F(Toolkit, ThePanelGoesAwayWithItsParentWindow)
{
    buildProgramPanel(false);
    glutDestroyWindow(mainWindow);
    ASSERT_TRUE(pumpUntil([&] { return panel->get_glut_window_id() == 0; }));
    // Input and changes for the gone panel are dropped quietly.
    gluiTestMouseMove(panel, 10, 10);
    group->disable();
    handleAllEvents();
    mainWindow = glutCreateWindow("glui test, again");
}

// Pixels of a rectangle of the panel's sub-window (top-left origin), as
// drawn into the back buffer by one frame.
std::vector<unsigned char> panelPixels(GLUI *panel, const GluiRect &r)
{
    int cur = glutGetWindow();
    gluiTestDrawFrame(panel, false);
    glutSetWindow(panel->get_glut_window_id());
    std::vector<unsigned char> px(size_t(r.w * r.h * 3));
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(r.x, glutGet(GLUT_WINDOW_HEIGHT) - r.y - r.h, r.w, r.h, GL_RGB, GL_UNSIGNED_BYTE, px.data());
    glutSetWindow(cur);
    return px;
}

TEST_F(Toolkit, ColumnsStandSideBySideWithABarOnlyWhenAsked)
{
    for (int bar : {1, 0}) {
        SCOPED_TRACE(bar);
        if (bar == 0) {
            gluiTestDestroy(panel);
            panel = GLUI_Master.create_glui_subwindow(mainWindow, GLUI_SUBWINDOW_BOTTOM);
        }
        GLUI_Panel *left = panel->add_panel("Left", GLUI_PANEL_EMBOSSED);
        GLUI_Listbox *a = new GLUI_Listbox(left, "a", nullptr, 1, onControl);
        GLUI_Listbox *b = new GLUI_Listbox(left, "b", nullptr, 2, onControl);
        panel->add_column(bar);
        GLUI_Panel *right = panel->add_panel("Right", GLUI_PANEL_EMBOSSED);
        ASSERT_TRUE(pumpUntil([&] { return gluiTestSubwindowRect(panel).h == gluiTestHeight(panel); }));

        GluiRect ra = gluiTestRect(a), rb = gluiTestRect(b), l = gluiTestRect(left), r = gluiTestRect(right);
        EXPECT_GT(rb.y, ra.y + ra.h - 1) << "controls stack top to bottom";
        EXPECT_EQ(rb.x, ra.x);
        EXPECT_GE(ra.x, l.x);
        EXPECT_LE(rb.y + rb.h, l.y + l.h);
        EXPECT_GT(r.x, l.x + l.w) << "the new column stands to the right";
        EXPECT_EQ(r.y, l.y);

        // The gap between the two columns: plain background unless a bar was asked for.
        GluiRect gap{l.x + l.w + 1, l.y + 2, r.x - (l.x + l.w) - 2, l.h - 4};
        ASSERT_GT(gap.w, 0);
        std::vector<unsigned char> px = panelPixels(panel, gap);
        int differing = 0;
        for (size_t i = 0; i < px.size(); i += 3)
            differing += px[i] != px[0] || px[i + 1] != px[1] || px[i + 2] != px[2];
        if (bar)
            EXPECT_GE(differing, gap.h);
        else
            EXPECT_EQ(differing, 0);
    }
}

// Esc over an open drop-down closes it and chooses nothing, not even the
// item under the pointer; the list works as before afterwards.
TEST_F(Toolkit, EscClosesAnOpenDropDownWithoutChoosing)
{
    buildProgramPanel(true);
    clickCentre(gluiTestBoxRect(expressions));
    ASSERT_TRUE(gluiTestDropDownOpen(expressions));
    GluiRect happy = gluiTestDropDownItemRect(expressions, 2);
    gluiTestMouseMove(panel, happy.centreX(), happy.centreY());
    gluiTestSettle(panel);
    ASSERT_TRUE(gluiTestDropDownOpen(expressions));

    gluiTestKey(panel, 27);
    gluiTestSettle(panel);
    EXPECT_FALSE(gluiTestDropDownOpen(expressions));
    EXPECT_EQ(expressions->get_int_val(), 0);
    EXPECT_EQ(expressionLive, 0);
    EXPECT_EQ(gluiTestShownText(expressions), "Sad");
    EXPECT_TRUE(callbackIds.empty());

    // Esc with nothing open changes nothing; the list opens and chooses again.
    gluiTestKey(panel, 27);
    gluiTestSettle(panel);
    EXPECT_TRUE(gluiTestChooseItem(expressions, 1));
    EXPECT_EQ(expressions->get_int_val(), 1);
    EXPECT_EQ(callbackIds, std::vector<int>{102});
}

// Every control lies inside the panel and the panel inside the main window.
void expectEveryControlShows(GLUI *panel, const std::vector<GLUI_Control *> &controls, int windowW, int windowH)
{
    GluiRect sub = gluiTestSubwindowRect(panel);
    EXPECT_EQ(sub.x, 0);
    EXPECT_EQ(sub.w, windowW);
    EXPECT_EQ(sub.y + sub.h, windowH);
    EXPECT_GE(sub.y, 0);
    for (GLUI_Control *c : controls) {
        GluiRect r = gluiTestRect(c);
        EXPECT_GE(r.x, 0) << gluiTestLabel(c);
        EXPECT_LE(r.x + r.w, sub.w) << gluiTestLabel(c);
        EXPECT_GE(r.y, 0) << gluiTestLabel(c);
        EXPECT_LE(r.y + r.h, sub.h) << gluiTestLabel(c);
    }
}

// A main window made smaller than its panel's controls is given back the
// least size that shows them all, in the dimension that was too small;
// there every control can be used. Larger sizes are left alone.
TEST_F(Toolkit, MainWindowKeepsTheSizeItsControlsNeed)
{
    buildProgramPanel(true);
    std::vector<GLUI_Control *> controls = {group, expressions, relief, gluiTestContainer(group),
                                            gluiTestContainer(relief)};
    for (GLUI_Control *b : gluiTestButtons(group)) controls.push_back(b);
    auto windowSize = [] {
        glutSetWindow(mainWindow);
        return std::make_pair(glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT));
    };
    // Settled when GLUT, the last reshape and the panel agree.
    auto settled = [&](int w, int h) {
        return pumpUntil([&] {
            GluiRect sub = gluiTestSubwindowRect(panel);
            return windowSize() == std::make_pair(w, h) && reshapes.back() == std::make_pair(w, h) && sub.w == w &&
                   sub.y + sub.h == h;
        });
    };

    reshapes.clear();
    glutSetWindow(mainWindow);
    glutReshapeWindow(320, 240);
    ASSERT_TRUE(pumpUntil([] { return reshapes.size() >= 2 && reshapes.back().first > 320; }));
    EXPECT_EQ(reshapes.front(), std::make_pair(320, 240));
    const int least = reshapes.back().first;
    EXPECT_LT(least, 640) << "a minimum, not the old size";
    ASSERT_TRUE(settled(least, 240));
    gluiTestSettle(panel);
    expectEveryControlShows(panel, controls, least, 240);
    EXPECT_TRUE(gluiTestChooseItem(relief, 1));
    EXPECT_EQ(relief->get_int_val(), 1);
    EXPECT_TRUE(gluiTestChooseButton(group, 2));
    EXPECT_EQ(group->get_int_val(), 2);

    // Too low as well: both dimensions come back to the least.
    glutSetWindow(mainWindow);
    glutReshapeWindow(200, 60);
    const int panelHeight = gluiTestHeight(panel);
    ASSERT_TRUE(settled(least, panelHeight));
    expectEveryControlShows(panel, controls, least, panelHeight);
    int x, y, w, h;
    GLUI_Master.get_viewport_area(&x, &y, &w, &h);
    EXPECT_EQ(h, 0);

    glutSetWindow(mainWindow);
    glutReshapeWindow(least + 10, panelHeight + 10);
    ASSERT_TRUE(settled(least + 10, panelHeight + 10));
}

// GLUT calls the idle slot only from its main loop, which does not return:
// the scenario runs in a child process and reports through its exit code.
void idleThenStop()
{
    if (++idleCalls == 3) {
        GLUI_Master.set_glutIdleFunc(nullptr);
        // A timer that sets another fires two turns of the main loop later at
        // the earliest: the idle slot would have been called in between.
        glutTimerFunc(1, [](int) { glutTimerFunc(1, [](int) { std::exit(idleCalls == 3 ? 0 : 1); }, 0); }, 0);
    }
}

TEST_F(Toolkit, IdleFunctionRunsWhileSetAndStopsWithNull)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            buildProgramPanel(false);
            GLUI_Master.set_glutIdleFunc(idleThenStop);
            glutTimerFunc(60000, [](int) { std::exit(2); }, 0);  // never idle
            glutMainLoop();
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Toolkit, LeavingThePanelClearsHover)
{
    buildProgramPanel(false);
    GluiRect b = buttonRect(1);
    auto pixelsOfButton = [&] { return panelPixels(panel, b); };
    gluiTestSettle(panel);
    auto plain = pixelsOfButton();
    gluiTestMouseMove(panel, b.centreX(), b.centreY());
    gluiTestSettle(panel);
    auto hovered = pixelsOfButton();
    EXPECT_NE(hovered, plain) << "hover shows";
    gluiTestMouseLeave(panel);
    gluiTestSettle(panel);
    EXPECT_EQ(pixelsOfButton(), plain) << "hover cleared";
}

} // namespace
