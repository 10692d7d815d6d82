// A small program with a panel like Fenlow's, for driving with xdotool.
// It prints where its controls are on the screen, every change the toolkit
// reports, when a drop-down is open (with where its items are) and every
// key that reaches the main window; 'q' there ends it.
#include "glui/glui.h"
#include "glui/glui_test.h"

#include <GL/freeglut.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

const int kWidth = 640, kHeight = 480;
int mainWindow;
GLUI *panel;
GLUI_RadioGroup *modeGroup;
GLUI_Listbox *expressionList, *reliefList;
int modeLive, expressionLive, reliefLive;
bool ready;
// What onIdle last reported, so that it prints only changes.
bool dropDownShown;
std::string hoveredShown = "none";

// Turns a point relative to the panel's subwindow into screen coordinates. glutGet answers for the
// current window, so the main window is made current for the two queries and the caller's window
// is restored afterwards.
void screenPoint(int subX, int subY, int *x, int *y)
{
    GluiRect sub = gluiTestSubwindowRect(panel);
    int cur = glutGetWindow();
    glutSetWindow(mainWindow);
    *x = glutGet(GLUT_WINDOW_X) + sub.x + subX;
    *y = glutGet(GLUT_WINDOW_Y) + sub.y + subY;
    glutSetWindow(cur);
}

void printAt(const char *name, const GluiRect &r)
{
    int x, y;
    screenPoint(r.centreX(), r.centreY(), &x, &y);
    std::printf("at %s %d %d\n", name, x, y);
}

// The mode decides which list box can be used, as in the program.
void refresh()
{
    if (modeGroup->get_int_val() == 0) {
        expressionList->disable();
        reliefList->enable();
        return;
    }
    // Ids were handed out from 0 without gaps, so deleting upwards until delete_item fails empties
    // the list. Without this, switching from mode 1 to mode 2 would add the four names a second
    // time.
    for (int id = 0; expressionList->delete_item(id); ++id) {
    }
    const char *names[] = {"Sad", "Angry", "Happy", "Neutral"};
    for (int i = 0; i < 4; ++i)
        expressionList->add_item(i, names[i]);
    reliefList->disable();
    expressionList->enable();
}

void onChange(int id)
{
    int value = id == 101 ? modeGroup->get_int_val() : id == 102 ? expressionList->get_int_val() : reliefList->get_int_val();
    // live is the variable bound to the control; printing it beside value shows whether the
    // toolkit had updated it by the time of the callback.
    int live = id == 101 ? modeLive : id == 102 ? expressionLive : reliefLive;
    std::printf("change id=%d value=%d live=%d\n", id, value, live);
    if (id == 101)
        refresh();
}

void onDisplay()
{
    glClearColor(0.2f, 0.3f, 0.4f, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glutSwapBuffers();
}

void onReshape(int, int)
{
    int x, y, w, h;
    // The area left over by the panel, so the scene is not drawn underneath it.
    GLUI_Master.get_viewport_area(&x, &y, &w, &h);
    glViewport(x, y, w, h);
    glutPostRedisplay();
}

void onKeyboard(unsigned char key, int, int)
{
    std::printf("main key %c\n", key);
    if (key == 'q')
        std::exit(0);
}

// Runs all the time, like the program's frame processing, and reports
// what a driver needs to know.
void onIdle()
{
    usleep(2000);
    GluiRect sub = gluiTestSubwindowRect(panel);
    // Positions are printed only once the panel has been drawn a few times and sits at the bottom
    // of the window: with a height of 100, its y must be 480 - 100 = 380. Coordinates taken
    // earlier could send clicks to the wrong place.
    if (!ready && gluiTestFramesDrawn(panel) > 2 && sub.y == kHeight - gluiTestHeight(panel)) {
        ready = true;
        const char *modes[] = {"mode0", "mode1", "mode2"};
        for (int i = 0; i < 3; ++i) {
            GluiRect r = gluiTestRect(gluiTestButtons(modeGroup)[size_t(i)]);
            r.w = r.h;  // the round button
            printAt(modes[i], r);
        }
        printAt("expr", gluiTestBoxRect(expressionList));
        printAt("relief", gluiTestBoxRect(reliefList));
        // A negative y lies above the panel: if the panel starts at 380, -240 becomes 140 in the
        // window, inside the scene.
        printAt("scene", GluiRect{0, -kHeight / 2, kWidth, 0});
        std::printf("ready\n");
    }
    bool open = gluiTestDropDownOpen(expressionList);
    if (open && !dropDownShown) {
        // The item positions come out before the open line, so a driver that waits for that line
        // already has them.
        for (int i = 0; i < gluiTestItemCount(expressionList); ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "item%d", i);
            printAt(name, gluiTestDropDownItemRect(expressionList, i));
        }
        std::printf("open expr scrolls=%d\n", gluiTestDropDownScrolls(expressionList) ? 1 : 0);
    }
    if (!open && dropDownShown)
        std::printf("closed expr\n");
    dropDownShown = open;

    std::string hovered = "none";
    for (int i = 0; i < 3; ++i)
        if (gluiTestHovered(gluiTestButtons(modeGroup)[size_t(i)]))
            hovered = "mode" + std::to_string(i);
    if (gluiTestHovered(expressionList))
        hovered = "expr";
    if (gluiTestHovered(reliefList))
        hovered = "relief";
    if (hovered != hoveredShown)
        std::printf("hover %s\n", hovered.c_str());
    hoveredShown = hovered;
}

void onVisibility(int state)
{
    // Nothing else installs onIdle, so reporting starts when the window first becomes visible and
    // pauses while it is hidden.
    GLUI_Master.set_glutIdleFunc(state == GLUT_VISIBLE ? onIdle : nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    // Line buffering lets a driver read each line as it is printed even when output goes to a file
    // or pipe, which would otherwise be fully buffered.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    glutInit(&argc, argv);
    glutInitDisplayMode(GLUT_RGBA | GLUT_DOUBLE | GLUT_DEPTH);
    glutInitWindowPosition(0, 0);
    glutInitWindowSize(kWidth, kHeight);
    mainWindow = glutCreateWindow("panel demo");
    glutDisplayFunc(onDisplay);
    glutVisibilityFunc(onVisibility);
    glutKeyboardFunc(onKeyboard);
    GLUI_Master.set_glutReshapeFunc(onReshape);

    panel = GLUI_Master.create_glui_subwindow(mainWindow, GLUI_SUBWINDOW_BOTTOM);
    GLUI_Panel *mode = panel->add_panel("Mode:", GLUI_PANEL_EMBOSSED);
    modeGroup = new GLUI_RadioGroup(mode, &modeLive, 101, onChange);
    new GLUI_RadioButton(modeGroup, "Realface Mask");
    new GLUI_RadioButton(modeGroup, "Animated Mask");
    new GLUI_RadioButton(modeGroup, "Permanent Mask");
    panel->add_column(false);
    GLUI_Panel *options = panel->add_panel("Fenlow options:", GLUI_PANEL_EMBOSSED);
    expressionList = new GLUI_Listbox(options, "Choose Model: ", &expressionLive, 102, onChange);
    panel->add_column_to_panel(options, false);
    reliefList = new GLUI_Listbox(options, "Enable 3D mask", &reliefLive, 103, onChange);
    reliefList->add_item(0, "Enable");
    reliefList->add_item(1, "Disable");
    // The live variables, all 0, are copied into the controls first, since refresh reads the mode
    // from modeGroup. Mode 0 then leaves the expression list disabled and empty.
    GLUI_Master.sync_live_all();
    refresh();
    panel->set_main_gfx_window(mainWindow);

    glutTimerFunc(300000, [](int) { std::exit(3); }, 0);  // never hang a test run
    glutMainLoop();
    return 0;
}
