// Private state of the panel toolkit: the control tree, the layout and the
// per-sub-window ImGui state.
#ifndef FENLOW_GLUI_IMPL_H
#define FENLOW_GLUI_IMPL_H

#include "glui/glui.h"

#include <deque>
#include <string>
#include <vector>

struct ImGuiContext;

namespace glui {

enum class Kind { Panel, RadioGroup, RadioButton, Listbox };

struct Rect {
    float x = 0, y = 0, w = 0, h = 0;
};

struct ListItem {
    int id;
    std::string text;
};

struct Column;

} // namespace glui

struct GLUI_ControlImpl {
    glui::Kind kind;
    GLUI_Control *self = nullptr;
    GLUI_WindowImpl *window = nullptr;
    GLUI_ControlImpl *parent = nullptr;  // panel, or group for a radio button
    std::string name;
    int panelType = GLUI_PANEL_EMBOSSED;
    int *liveVar = nullptr;
    int id = -1;
    GLUI_CB callback;
    bool enabled = true;
    int value = 0;

    std::vector<glui::Column> columns;           // panel: its columns
    std::vector<GLUI_ControlImpl *> buttons;     // radio group: its buttons
    std::vector<glui::ListItem> items;           // listbox: its items
    std::string shownText;                       // listbox: the text beside the label

    // Layout (sub-window pixels, origin top-left), redone on every change.
    glui::Rect rect;       // whole control (panel frame, group, button, listbox)
    glui::Rect boxRect;    // listbox: the drop-down box
    bool hovered = false;  // under the pointer in the last frame drawn
    // State of the drop-down seen in the last frame drawn.
    bool dropDownOpen = false;
    bool dropDownScrolls = false;
    glui::Rect dropDownRect;
    std::vector<glui::Rect> dropDownItemRects;
};

namespace glui {

struct Column {
    bool bar = false;
    std::vector<GLUI_ControlImpl *> items;
    Rect rect;
};

struct MouseEvent {
    float x, y;
    int button;  // -1: motion only
    bool down;
};

struct Change {
    GLUI_ControlImpl *control;
    int value;
    std::string text;
};

} // namespace glui

struct GLUI_WindowImpl {
    GLUI *self = nullptr;
    int subWindow = 0;
    int parentWindow = 0;
    int mainGfxWindow = 0;
    ImGuiContext *context = nullptr;
    std::vector<glui::Column> columns;
    std::deque<glui::MouseEvent> mouseQueue;
    int pendingFrames = 0;
    std::vector<glui::Change> changes;
    int height = 0;          // height the sub-window was given
    bool parentNeedsReshape = false;
    int framesDrawn = 0;
    bool escapePressed = false;  // Esc since the last frame: close an open drop-down
};

namespace glui {

// All sub-windows, in creation order.
std::vector<GLUI_WindowImpl *> &windows();
GLUI_WindowImpl *windowOfGlutId(int glutWindow);

// Height the sub-window needs for its controls and an open drop-down.
int neededHeight(GLUI_WindowImpl *w);
// Width the sub-window needs to show every control whole.
int neededWidth(GLUI_WindowImpl *w);
// Recomputes every control's rectangle.
void layout(GLUI_WindowImpl *w);
// Width the sub-window is given: the parent's.
int subwindowWidth(GLUI_WindowImpl *w);
// Gives the sub-window the height its controls need, docked at the bottom.
void placeSubwindow(GLUI_WindowImpl *w);

// When set, mouse and key events from the window system are dropped, so
// tests that feed input themselves are not disturbed by a real pointer.
extern bool ignoreWindowSystemInput;

// Event entry points shared by GLUT callbacks and test hooks.
void queueMouse(GLUI_WindowImpl *w, const MouseEvent &e);
void keyDown(GLUI_WindowImpl *w, unsigned char key);
void keyUp(GLUI_WindowImpl *w, unsigned char key);
// Draws one panel frame on the sub-window (must be current); true while
// more frames are wanted to finish pending input.
bool drawFrame(GLUI_WindowImpl *w, bool swap);
// Runs the callbacks of the changes the user made in the last frame.
void applyChanges(GLUI_WindowImpl *w);
// Lets the parent's reshape callback see a changed sub-window height.
void reshapeParentAgain(GLUI_WindowImpl *w);
// Forgets a sub-window: destroys its controls, ImGui state and GLUT window.
void destroyWindow(GLUI_WindowImpl *w);

bool effectiveEnabled(const GLUI_ControlImpl *c);

} // namespace glui

#endif
