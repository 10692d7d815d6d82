// Hooks for tests: feed input to a panel, draw its frames in-process and
// ask controls what they show. Rectangles are in sub-window pixels with the
// origin at the top-left, as GLUT reports mouse positions there.
#ifndef FENLOW_GLUI_TEST_H
#define FENLOW_GLUI_TEST_H

#include "glui/glui.h"

#include <string>
#include <utility>
#include <vector>

struct GluiRect {
    int x = 0, y = 0, w = 0, h = 0;
    int centreX() const { return x + w / 2; }
    int centreY() const { return y + h / 2; }
};

// Input, through the same path as the sub-window's GLUT callbacks.
void gluiTestMouseMove(GLUI *glui, int x, int y);
void gluiTestMouseButton(GLUI *glui, int glutButton, int glutState, int x, int y);
void gluiTestMouseLeave(GLUI *glui);
void gluiTestKey(GLUI *glui, unsigned char key);
// Drops the mouse and keys that the window system delivers to every panel
// (for tests that feed input themselves), or takes them again.
void gluiTestIgnoreWindowSystemInput(bool ignore);
// Move, press and release at once (as one quick click arrives), then draw
// frames until the panel has settled.
void gluiTestClick(GLUI *glui, int x, int y);

// Draws one frame of the panel in its sub-window (without swapping when
// swap is false, so the back buffer can be read); the current window is
// kept. Returns true while the panel wants more frames.
bool gluiTestDrawFrame(GLUI *glui, bool swap = true);
// Draws frames until no input is pending; returns how many were drawn.
int gluiTestSettle(GLUI *glui);

// Choose as a user would, through the input path: click the group's button
// with this index, or open the list box and click the item at this index.
// False when nothing could be clicked (disabled list, no such item).
bool gluiTestChooseButton(GLUI_RadioGroup *group, int index);
bool gluiTestChooseItem(GLUI_Listbox *listbox, int index);

// How a control was made.
std::string gluiTestLabel(GLUI_Control *control);     // panel title, button or list box label
int gluiTestId(GLUI_Control *control);
GLUI_Control *gluiTestContainer(GLUI_Control *control);  // its panel (a button: its group)
std::vector<GLUI_Control *> gluiTestButtons(GLUI_RadioGroup *group);
std::vector<std::pair<int, std::string>> gluiTestItems(GLUI_Listbox *listbox);  // id, text

// What a control looks like in the last layout/frame.
GluiRect gluiTestRect(GLUI_Control *control);      // whole control
GluiRect gluiTestBoxRect(GLUI_Listbox *listbox);   // the box that opens the drop-down
std::string gluiTestShownText(GLUI_Listbox *listbox);
int gluiTestItemCount(GLUI_Listbox *listbox);
bool gluiTestEnabled(GLUI_Control *control);       // false when it or a container is disabled
bool gluiTestHovered(GLUI_Control *control);       // a radio button or closed list box under the pointer
bool gluiTestDropDownOpen(GLUI_Listbox *listbox);  // open and visible in the last frame
bool gluiTestDropDownScrolls(GLUI_Listbox *listbox);
GluiRect gluiTestDropDownRect(GLUI_Listbox *listbox);
GluiRect gluiTestDropDownItemRect(GLUI_Listbox *listbox, int index);

// The sub-window: its height, and its place in the parent window.
int gluiTestHeight(GLUI *glui);
GluiRect gluiTestSubwindowRect(GLUI *glui);
// Frames drawn so far.
int gluiTestFramesDrawn(GLUI *glui);

// Destroys the panel: its controls (all pointers to them become invalid),
// its ImGui state and its GLUT sub-window.
void gluiTestDestroy(GLUI *glui);

#endif
