// Test hooks (see glui_test.h).
#include "glui/glui_test.h"
#include "glui_impl.h"

#include <GL/freeglut.h>

#include <cfloat>
#include <cmath>

using namespace glui;

namespace {

// Rounds outward to whole pixels: the left and top edges go down and the right and bottom edges go
// up, so the result covers every pixel the float rectangle touches.
GluiRect toRect(const Rect &r)
{
    GluiRect g;
    g.x = int(std::floor(r.x));
    g.y = int(std::floor(r.y));
    // The size comes from the rounded edges, not from rounding r.w. With x 4.9 and w 10.2 the
    // right edge 15.1 becomes 16 and the width 12; rounding the width alone would give 11 and stop
    // at 15.
    g.w = int(std::ceil(r.x + r.w)) - g.x;
    g.h = int(std::ceil(r.y + r.h)) - g.y;
    return g;
}

} // namespace

void gluiTestMouseMove(GLUI *glui, int x, int y)
{
    queueMouse(glui->impl(), MouseEvent{float(x), float(y), -1, false});
}

void gluiTestMouseButton(GLUI *glui, int glutButton, int glutState, int x, int y)
{
    // ImGui numbers the buttons left 0, right 1, middle 2. Any other button, such as the wheel's,
    // is dropped, because -1 in a MouseEvent means motion only.
    int b = glutButton == GLUT_LEFT_BUTTON ? 0 : glutButton == GLUT_RIGHT_BUTTON ? 1 : glutButton == GLUT_MIDDLE_BUTTON ? 2 : -1;
    if (b >= 0)
        queueMouse(glui->impl(), MouseEvent{float(x), float(y), b, glutState == GLUT_DOWN});
}

void gluiTestMouseLeave(GLUI *glui)
{
    // ImGui takes a position of -FLT_MAX as no pointer at all, so no control stays under it.
    queueMouse(glui->impl(), MouseEvent{-FLT_MAX, -FLT_MAX, -1, false});
}

void gluiTestKey(GLUI *glui, unsigned char key)
{
    keyDown(glui->impl(), key);
    keyUp(glui->impl(), key);
}

void gluiTestIgnoreWindowSystemInput(bool ignore)
{
    ignoreWindowSystemInput = ignore;
}

void gluiTestClick(GLUI *glui, int x, int y)
{
    // All three events are queued before a frame is drawn; settling then draws the frames that
    // work through them.
    gluiTestMouseMove(glui, x, y);
    gluiTestMouseButton(glui, GLUT_LEFT_BUTTON, GLUT_DOWN, x, y);
    gluiTestMouseButton(glui, GLUT_LEFT_BUTTON, GLUT_UP, x, y);
    gluiTestSettle(glui);
}

bool gluiTestDrawFrame(GLUI *glui, bool swap)
{
    GLUI_WindowImpl *w = glui->impl();
    // drawFrame needs the sub-window current. The caller's window is put back afterwards, unless
    // there was none, which GLUT reports as 0.
    int cur = glutGetWindow();
    glutSetWindow(w->subWindow);
    bool more = drawFrame(w, swap);
    if (cur > 0)
        glutSetWindow(cur);
    return more;
}

// Returns the number of frames drawn, counting the last one: answers of true, true, false give 3.
// The limit of 100 ends the loop if frames keep being asked for.
int gluiTestSettle(GLUI *glui)
{
    int n = 0;
    while (n < 100) {
        ++n;
        if (!gluiTestDrawFrame(glui))
            break;
    }
    return n;
}

bool gluiTestChooseButton(GLUI_RadioGroup *group, int index)
{
    GLUI_ControlImpl *g = group->impl();
    if (!g->window || index < 0 || index >= int(g->buttons.size()))
        return false;
    // The button is as wide as it is high, so half the height finds its centre: at x 12 with
    // height 20 the click lands at x 22.
    GluiRect r = toRect(g->buttons[size_t(index)]->rect);
    // The round button itself, at the left of its label.
    gluiTestClick(g->window->self, r.x + r.h / 2, r.centreY());
    return true;
}

// The index is a position in the list, not an item's id. It is checked only once the drop-down is
// open, so a bad index returns false and leaves the list open.
bool gluiTestChooseItem(GLUI_Listbox *listbox, int index)
{
    GLUI_ControlImpl *c = listbox->impl();
    if (!c->window)
        return false;
    GLUI *glui = c->window->self;
    GluiRect box = toRect(c->boxRect);
    if (!c->dropDownOpen)
        gluiTestClick(glui, box.centreX(), box.centreY());
    // Read again because the click above drew frames, which refresh the open state and the item
    // rectangles.
    if (!c->dropDownOpen || index < 0 || index >= int(c->dropDownItemRects.size()))
        return false;
    GluiRect item = toRect(c->dropDownItemRects[size_t(index)]);
    gluiTestClick(glui, item.centreX(), item.centreY());
    return true;
}

std::string gluiTestLabel(GLUI_Control *control)
{
    return control->impl()->name;
}

int gluiTestId(GLUI_Control *control)
{
    return control->impl()->id;
}

// Gives the group for a radio button, and null for a control without a parent.
GLUI_Control *gluiTestContainer(GLUI_Control *control)
{
    GLUI_ControlImpl *p = control->impl()->parent;
    return p ? p->self : nullptr;
}

std::vector<GLUI_Control *> gluiTestButtons(GLUI_RadioGroup *group)
{
    std::vector<GLUI_Control *> buttons;
    for (GLUI_ControlImpl *b : group->impl()->buttons)
        buttons.push_back(b->self);
    return buttons;
}

std::vector<std::pair<int, std::string>> gluiTestItems(GLUI_Listbox *listbox)
{
    std::vector<std::pair<int, std::string>> items;
    for (const ListItem &it : listbox->impl()->items)
        items.emplace_back(it.id, it.text);
    return items;
}

GluiRect gluiTestRect(GLUI_Control *control)
{
    return toRect(control->impl()->rect);
}

GluiRect gluiTestBoxRect(GLUI_Listbox *listbox)
{
    return toRect(listbox->impl()->boxRect);
}

std::string gluiTestShownText(GLUI_Listbox *listbox)
{
    return listbox->impl()->shownText;
}

int gluiTestItemCount(GLUI_Listbox *listbox)
{
    return int(listbox->impl()->items.size());
}

bool gluiTestEnabled(GLUI_Control *control)
{
    return effectiveEnabled(control->impl());
}

bool gluiTestHovered(GLUI_Control *control)
{
    return control->impl()->hovered;
}

bool gluiTestDropDownOpen(GLUI_Listbox *listbox)
{
    return listbox->impl()->dropDownOpen;
}

bool gluiTestDropDownScrolls(GLUI_Listbox *listbox)
{
    return listbox->impl()->dropDownScrolls;
}

GluiRect gluiTestDropDownRect(GLUI_Listbox *listbox)
{
    return toRect(listbox->impl()->dropDownRect);
}

GluiRect gluiTestDropDownItemRect(GLUI_Listbox *listbox, int index)
{
    const auto &r = listbox->impl()->dropDownItemRects;
    if (index < 0 || index >= int(r.size()))
        return GluiRect();
    return toRect(r[size_t(index)]);
}

int gluiTestHeight(GLUI *glui)
{
    return glui->impl()->height;
}

GluiRect gluiTestSubwindowRect(GLUI *glui)
{
    GLUI_WindowImpl *w = glui->impl();
    int cur = glutGetWindow();
    glutSetWindow(w->subWindow);
    GluiRect r;
    r.x = glutGet(GLUT_WINDOW_X);
    r.y = glutGet(GLUT_WINDOW_Y);
    r.w = glutGet(GLUT_WINDOW_WIDTH);
    r.h = glutGet(GLUT_WINDOW_HEIGHT);
    // Positions are on the screen, so the parent's is subtracted: 560 less 80 puts the panel at y
    // 480 inside it. glutGet answers for the current window, so the size must be read before this
    // switch.
    glutSetWindow(w->parentWindow);
    r.x -= glutGet(GLUT_WINDOW_X);
    r.y -= glutGet(GLUT_WINDOW_Y);
    if (cur > 0)
        glutSetWindow(cur);
    return r;
}

int gluiTestFramesDrawn(GLUI *glui)
{
    return glui->impl()->framesDrawn;
}

// The panel's controls go with it, so pointers to them must not be used afterwards.
void gluiTestDestroy(GLUI *glui)
{
    destroyWindow(glui->impl());
}
