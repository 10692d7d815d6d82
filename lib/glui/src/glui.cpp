// The panel toolkit: control tree, live variables, callbacks, GLUT glue.
// Layout and drawing are in layout.cpp and draw.cpp.
#include "glui_impl.h"

#include <GL/freeglut.h>
#include <imgui.h>
#include <backends/imgui_impl_glut.h>
#include <backends/imgui_impl_opengl2.h>

#include <algorithm>
#include <cfloat>
#include <map>

GLUI_Master_Object GLUI_Master;

namespace glui {

namespace {

struct Size {
    int w, h;
};

// Reshape callbacks given through set_glutReshapeFunc, per window.
// The registries below are never destroyed: GLUT may call back into the
// toolkit while the process exits.
std::map<int, void (*)(int, int)> &userReshapes()
{
    static auto *m = new std::map<int, void (*)(int, int)>;
    return *m;
}

// Last size each parent window was reshaped to.
std::map<int, Size> &parentSizes()
{
    static auto *m = new std::map<int, Size>;
    return *m;
}

void (*userIdle)() = nullptr;

// Frames drawn after any input so that pop-ups finish opening and
// hover states catch up.
const int kFramesAfterInput = 3;

void setContext(GLUI_WindowImpl *w)
{
    ImGui::SetCurrentContext(w->context);
}

Size windowSize(int glutWindow)
{
    auto it = parentSizes().find(glutWindow);
    if (it != parentSizes().end())
        return it->second;
    int cur = glutGetWindow();
    if (cur != glutWindow)
        glutSetWindow(glutWindow);
    Size s{glutGet(GLUT_WINDOW_WIDTH), glutGet(GLUT_WINDOW_HEIGHT)};
    if (cur > 0 && cur != glutWindow)
        glutSetWindow(cur);
    return s;
}

// Height covered by the bottom sub-windows of a parent created before w
// (all of them when w is null).
int heightBelow(int parent, const GLUI_WindowImpl *w)
{
    int sum = 0;
    for (GLUI_WindowImpl *o : windows()) {
        if (o == w)
            break;
        if (o->parentWindow == parent)
            sum += o->height;
    }
    return sum;
}

// The smallest parent that shows every control of its panels whole: as
// wide as the widest panel window's controls, as high as all of them.
Size minimumParentSize(int parent)
{
    Size least{1, 0};
    for (GLUI_WindowImpl *w : windows())
        if (w->parentWindow == parent && w->subWindow > 0) {
            least.w = std::max(least.w, neededWidth(w));
            least.h += neededHeight(w);
        }
    return least;
}

void onParentReshape(int width, int height)
{
    int win = glutGetWindow();
    // Smaller than that, controls would lie off the window: ask for the
    // least size; its reshape follows this one.
    Size least = minimumParentSize(win);
    if (width < least.w || height < least.h)
        glutReshapeWindow(std::max(width, least.w), std::max(height, least.h));
    parentSizes()[win] = Size{width, height};
    auto it = userReshapes().find(win);
    if (it != userReshapes().end() && it->second) {
        it->second(width, height);
    } else {
        int x, y, w, h;
        GLUI_Master.get_viewport_area(&x, &y, &w, &h);
        glViewport(x, y, w, h);
    }
    for (GLUI_WindowImpl *w : windows())
        if (w->parentWindow == win) {
            placeSubwindow(w);
            w->parentNeedsReshape = false;
        }
    glutSetWindow(win);
}

void onIdle()
{
    if (userIdle)
        userIdle();
    for (GLUI_WindowImpl *w : windows())
        if (w->subWindow > 0 && (!w->mouseQueue.empty() || w->pendingFrames > 0))
            glutPostWindowRedisplay(w->subWindow);
}

GLUI_WindowImpl *currentWindowImpl()
{
    return windowOfGlutId(glutGetWindow());
}

// The sub-window that should take a window-system input event, if any.
GLUI_WindowImpl *inputWindowImpl()
{
    return ignoreWindowSystemInput ? nullptr : currentWindowImpl();
}

void onSubDisplay()
{
    GLUI_WindowImpl *w = currentWindowImpl();
    if (w && drawFrame(w, true))
        glutPostRedisplay();
}

// Gives back the font texture and the ImGui backends of a panel. The
// texture lives in the sub-window's GL context, which must be current.
void releaseBackends(GLUI_WindowImpl *w)
{
    setContext(w);
    ImGui_ImplOpenGL2_Shutdown();
    ImGui_ImplGLUT_Shutdown();
}

// The sub-window is going away (with its parent, say): GLUT makes it
// current for this call, the last chance to release its GL side; forget
// its id so nothing is sent to it any more. The ImGui context stays until
// the panel itself is destroyed.
void onSubClose()
{
    if (GLUI_WindowImpl *w = currentWindowImpl()) {
        releaseBackends(w);
        w->subWindow = 0;
        w->mouseQueue.clear();
        w->pendingFrames = 0;
    }
}

// The first frame after a size change may still be drawn into a buffer of
// the old size (Mesa takes up the new size on a later frame): draw a few.
void onSubReshape(int width, int height)
{
    glViewport(0, 0, width, height);
    if (GLUI_WindowImpl *w = currentWindowImpl())
        w->pendingFrames = std::max(w->pendingFrames, kFramesAfterInput);
    glutPostRedisplay();
}

int imguiButton(int glutButton)
{
    switch (glutButton) {
    case GLUT_LEFT_BUTTON: return 0;
    case GLUT_RIGHT_BUTTON: return 1;
    case GLUT_MIDDLE_BUTTON: return 2;
    default: return -1;
    }
}

void onSubMouse(int button, int state, int x, int y)
{
    GLUI_WindowImpl *w = inputWindowImpl();
    int b = imguiButton(button);
    if (w && b >= 0)
        queueMouse(w, MouseEvent{float(x), float(y), b, state == GLUT_DOWN});
}

void onSubMotion(int x, int y)
{
    if (GLUI_WindowImpl *w = inputWindowImpl())
        queueMouse(w, MouseEvent{float(x), float(y), -1, false});
}

// The pointer left the panel: nothing stays hovered.
void onSubEntry(int state)
{
    GLUI_WindowImpl *w = inputWindowImpl();
    if (w && state == GLUT_LEFT)
        queueMouse(w, MouseEvent{-FLT_MAX, -FLT_MAX, -1, false});
}

void onSubKeyboard(unsigned char key, int, int)
{
    if (GLUI_WindowImpl *w = inputWindowImpl())
        keyDown(w, key);
}

void onSubKeyboardUp(unsigned char key, int, int)
{
    if (GLUI_WindowImpl *w = inputWindowImpl())
        keyUp(w, key);
}

void onSubSpecial(int key, int x, int y)
{
    if (GLUI_WindowImpl *w = inputWindowImpl()) {
        setContext(w);
        ImGui_ImplGLUT_SpecialFunc(key, x, y);
        w->pendingFrames = std::max(w->pendingFrames, 1);
        glutPostRedisplay();
    }
}

void onSubSpecialUp(int key, int x, int y)
{
    if (GLUI_WindowImpl *w = inputWindowImpl()) {
        setContext(w);
        ImGui_ImplGLUT_SpecialUpFunc(key, x, y);
        glutPostRedisplay();
    }
}

void postSubRedisplay(GLUI_WindowImpl *w)
{
    if (w && w->subWindow > 0) {
        w->pendingFrames = std::max(w->pendingFrames, 1);
        glutPostWindowRedisplay(w->subWindow);
    }
}

// A control was added or resized: the sub-window may need another height.
void controlsChanged(GLUI_WindowImpl *w)
{
    if (!w || w->subWindow <= 0)
        return;
    if (neededHeight(w) != w->height) {
        placeSubwindow(w);
        w->parentNeedsReshape = true;
    }
    postSubRedisplay(w);
}

template <typename F>
void forEachControl(std::vector<Column> &columns, F f)
{
    for (Column &col : columns) {
        for (GLUI_ControlImpl *c : col.items) {
            f(c);
            for (GLUI_ControlImpl *b : c->buttons)
                f(b);
            forEachControl(c->columns, f);
        }
    }
}

void syncFromLive(GLUI_ControlImpl *c)
{
    if (!c->liveVar)
        return;
    c->value = *c->liveVar;
    if (c->kind == Kind::Listbox) {
        c->shownText.clear();
        for (const ListItem &it : c->items)
            if (it.id == c->value) {
                c->shownText = it.text;
                break;
            }
    }
}

GLUI_ControlImpl *newImpl(GLUI_Control *self, Kind kind, GLUI_WindowImpl *window, GLUI_ControlImpl *parent)
{
    auto *c = new GLUI_ControlImpl;
    c->kind = kind;
    c->self = self;
    c->window = window;
    c->parent = parent;
    return c;
}

// Puts a new control at the end of the panel's last column.
void addToPanel(GLUI_Panel *panel, GLUI_ControlImpl *c)
{
    if (!panel)
        return;
    GLUI_ControlImpl *p = panel->impl();
    p->columns.back().items.push_back(c);
    controlsChanged(p->window);
}

void removeFrom(std::vector<Column> &columns, GLUI_ControlImpl *c)
{
    for (Column &col : columns)
        col.items.erase(std::remove(col.items.begin(), col.items.end(), c), col.items.end());
}

} // namespace

bool ignoreWindowSystemInput = false;

std::vector<GLUI_WindowImpl *> &windows()
{
    static auto *all = new std::vector<GLUI_WindowImpl *>;
    return *all;
}

GLUI_WindowImpl *windowOfGlutId(int glutWindow)
{
    if (glutWindow <= 0)
        return nullptr;
    for (GLUI_WindowImpl *w : windows())
        if (w->subWindow == glutWindow)
            return w;
    return nullptr;
}

int subwindowWidth(GLUI_WindowImpl *w)
{
    return std::max(1, windowSize(w->parentWindow).w);
}

void placeSubwindow(GLUI_WindowImpl *w)
{
    if (w->subWindow <= 0)
        return;
    Size parent = windowSize(w->parentWindow);
    w->height = neededHeight(w);
    int below = heightBelow(w->parentWindow, w);
    int cur = glutGetWindow();
    glutSetWindow(w->subWindow);
    glutPositionWindow(0, std::max(0, parent.h - below - w->height));
    glutReshapeWindow(std::max(1, parent.w), w->height);
    if (cur > 0)
        glutSetWindow(cur);
}

void queueMouse(GLUI_WindowImpl *w, const MouseEvent &e)
{
    // Successive moves collapse into one; button changes stay one a frame.
    if (e.button < 0 && !w->mouseQueue.empty() && w->mouseQueue.back().button < 0)
        w->mouseQueue.back() = e;
    else
        w->mouseQueue.push_back(e);
    w->pendingFrames = kFramesAfterInput;
    if (w->subWindow > 0)
        glutPostWindowRedisplay(w->subWindow);
}

void keyDown(GLUI_WindowImpl *w, unsigned char key)
{
    if (key == 27) {
        // Closes an open drop-down in the next frame; the frames after it
        // show the box closed.
        w->escapePressed = true;
        w->pendingFrames = std::max(w->pendingFrames, kFramesAfterInput);
    }
    setContext(w);
    ImGui_ImplGLUT_KeyboardFunc(key, 0, 0);
    postSubRedisplay(w);
}

void keyUp(GLUI_WindowImpl *w, unsigned char key)
{
    setContext(w);
    ImGui_ImplGLUT_KeyboardUpFunc(key, 0, 0);
    postSubRedisplay(w);
}

bool effectiveEnabled(const GLUI_ControlImpl *c)
{
    for (; c; c = c->parent)
        if (!c->enabled)
            return false;
    return true;
}

void applyChanges(GLUI_WindowImpl *w)
{
    std::vector<Change> changes;
    changes.swap(w->changes);
    int cur = glutGetWindow();
    for (const Change &ch : changes) {
        GLUI_ControlImpl *c = ch.control;
        if (c->kind == Kind::Listbox)
            c->shownText = ch.text;
        if (c->value == ch.value)
            continue;
        c->value = ch.value;
        if (c->liveVar)
            *c->liveVar = ch.value;
        c->callback(c->id);
        if (w->mainGfxWindow > 0)
            glutPostWindowRedisplay(w->mainGfxWindow);
    }
    if (!changes.empty()) {
        w->pendingFrames = std::max(w->pendingFrames, 1);
        if (cur > 0 && glutGetWindow() != cur)
            glutSetWindow(cur);
    }
}

void reshapeParentAgain(GLUI_WindowImpl *w)
{
    w->parentNeedsReshape = false;
    auto it = parentSizes().find(w->parentWindow);
    if (it == parentSizes().end())
        return;  // the parent's first reshape is still to come
    int cur = glutGetWindow();
    glutSetWindow(w->parentWindow);
    onParentReshape(it->second.w, it->second.h);
    if (cur > 0)
        glutSetWindow(cur);
}

void destroyWindow(GLUI_WindowImpl *w)
{
    std::vector<GLUI_ControlImpl *> all;
    forEachControl(w->columns, [&](GLUI_ControlImpl *c) { all.push_back(c); });
    // Children come after their parents: delete from the back.
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        delete (*it)->self;
    int cur = glutGetWindow();
    int sub = w->subWindow;
    // A sub-window gone with its parent released its backends on closing.
    if (sub > 0) {
        glutSetWindow(sub);
        releaseBackends(w);
        glutCloseFunc(nullptr);
        glutDestroyWindow(sub);
    }
    ImGui::DestroyContext(w->context);
    if (cur > 0 && cur != sub)
        glutSetWindow(cur);
    auto &all_w = windows();
    all_w.erase(std::remove(all_w.begin(), all_w.end(), w), all_w.end());
    bool parentHasOthers = false;
    for (GLUI_WindowImpl *o : all_w)
        parentHasOthers = parentHasOthers || o->parentWindow == w->parentWindow;
    if (!parentHasOthers) {
        parentSizes().erase(w->parentWindow);
        userReshapes().erase(w->parentWindow);
    }
    delete w->self;
    delete w;
}

} // namespace glui

using namespace glui;

// ---- controls -------------------------------------------------------------

GLUI_Control::~GLUI_Control()
{
    GLUI_ControlImpl *c = impl_;
    if (!c)
        return;
    if (c->parent) {
        auto &b = c->parent->buttons;
        b.erase(std::remove(b.begin(), b.end(), c), b.end());
        removeFrom(c->parent->columns, c);
    } else if (c->window) {
        removeFrom(c->window->columns, c);
    }
    for (GLUI_ControlImpl *b : c->buttons)
        b->parent = nullptr;
    forEachControl(c->columns, [](GLUI_ControlImpl *child) {
        if (child->parent && child->parent->kind == Kind::Panel)
            child->parent = nullptr;
    });
    delete c;
}

int GLUI_Control::get_int_val()
{
    if (!impl_)
        return 0;
    switch (impl_->kind) {
    case Kind::RadioButton: {
        GLUI_ControlImpl *g = impl_->parent;
        if (!g)
            return 0;
        auto it = std::find(g->buttons.begin(), g->buttons.end(), impl_);
        return int(it - g->buttons.begin()) == g->value ? 1 : 0;
    }
    case Kind::Panel:
        return 0;
    default:
        return impl_->value;
    }
}

void GLUI_Control::enable()
{
    if (impl_ && !impl_->enabled) {
        impl_->enabled = true;
        postSubRedisplay(impl_->window);
    }
}

void GLUI_Control::disable()
{
    if (impl_ && impl_->enabled) {
        impl_->enabled = false;
        postSubRedisplay(impl_->window);
    }
}

GLUI_Panel::GLUI_Panel(GLUI *owner, const char *name, int type)
{
    GLUI_WindowImpl *w = owner ? owner->impl() : nullptr;
    impl_ = newImpl(this, Kind::Panel, w, nullptr);
    impl_->name = name ? name : "";
    impl_->panelType = type;
    impl_->columns.push_back(Column{});
    if (w) {
        w->columns.back().items.push_back(impl_);
        controlsChanged(w);
    }
}

GLUI_RadioGroup::GLUI_RadioGroup(GLUI_Panel *panel, int *live_var, int id, GLUI_CB callback)
{
    impl_ = newImpl(this, Kind::RadioGroup, panel ? panel->impl()->window : nullptr,
                    panel ? panel->impl() : nullptr);
    impl_->liveVar = live_var;
    impl_->id = id;
    impl_->callback = callback;
    impl_->value = live_var ? *live_var : 0;
    addToPanel(panel, impl_);
}

GLUI_RadioButton::GLUI_RadioButton(GLUI_RadioGroup *group, const char *name)
{
    GLUI_ControlImpl *g = group ? group->impl() : nullptr;
    impl_ = newImpl(this, Kind::RadioButton, g ? g->window : nullptr, g);
    impl_->name = name ? name : "";
    if (g) {
        g->buttons.push_back(impl_);
        controlsChanged(g->window);
    }
}

GLUI_Listbox::GLUI_Listbox(GLUI_Panel *panel, const char *name, int *live_var, int id, GLUI_CB callback)
{
    impl_ = newImpl(this, Kind::Listbox, panel ? panel->impl()->window : nullptr,
                    panel ? panel->impl() : nullptr);
    impl_->name = name ? name : "";
    impl_->liveVar = live_var;
    impl_->id = id;
    impl_->callback = callback;
    impl_->value = live_var ? *live_var : 0;
    addToPanel(panel, impl_);
}

int GLUI_Listbox::add_item(int id, const char *text)
{
    bool wasEmpty = impl_->items.empty();
    impl_->items.push_back(ListItem{id, text ? text : ""});
    if (wasEmpty) {
        impl_->value = id;
        impl_->shownText = impl_->items.back().text;
    }
    controlsChanged(impl_->window);
    return 1;
}

bool GLUI_Listbox::delete_item(int id)
{
    auto &items = impl_->items;
    auto it = std::find_if(items.begin(), items.end(), [id](const ListItem &i) { return i.id == id; });
    if (it == items.end())
        return false;
    if (id == impl_->value)
        impl_->shownText.clear();
    items.erase(it);
    controlsChanged(impl_->window);
    return true;
}

// ---- panel window ---------------------------------------------------------

GLUI_Panel *GLUI::add_panel(const char *name, int type)
{
    return new GLUI_Panel(this, name, type);
}

void GLUI::add_column(int draw_bar)
{
    impl_->columns.push_back(Column{});
    impl_->columns.back().bar = draw_bar != 0;
    controlsChanged(impl_);
}

void GLUI::add_column_to_panel(GLUI_Panel *panel, int draw_bar)
{
    if (!panel)
        return;
    GLUI_ControlImpl *p = panel->impl();
    p->columns.push_back(Column{});
    p->columns.back().bar = draw_bar != 0;
    controlsChanged(p->window);
}

void GLUI::set_main_gfx_window(int window_id)
{
    impl_->mainGfxWindow = window_id;
}

int GLUI::get_glut_window_id()
{
    return impl_->subWindow;
}

// ---- master ---------------------------------------------------------------

GLUI *GLUI_Master_Object::create_glui_subwindow(int parent_window, int)
{
    auto *g = new GLUI();
    auto *w = new GLUI_WindowImpl;
    g->impl_ = w;
    w->self = g;
    w->parentWindow = parent_window;
    w->columns.push_back(Column{});

    w->context = ImGui::CreateContext();
    ImGui::SetCurrentContext(w->context);
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.Fonts->AddFontDefault();
    io.Fonts->Build();
    ImGui::StyleColorsLight();
    ImGuiStyle &style = ImGui::GetStyle();
    style.WindowPadding = ImVec2(4, 4);
    style.WindowRounding = 0;
    style.FrameRounding = 0;
    style.PopupRounding = 0;
    style.FrameBorderSize = 1;
    style.Colors[ImGuiCol_WindowBg] = ImVec4(0.80f, 0.80f, 0.80f, 1.0f);
    style.Colors[ImGuiCol_PopupBg] = ImVec4(0.94f, 0.94f, 0.94f, 1.0f);
    ImGui_ImplGLUT_Init();
    ImGui_ImplOpenGL2_Init();

    windows().push_back(w);
    w->height = neededHeight(w);
    Size parent = windowSize(parent_window);
    int below = heightBelow(parent_window, w);
    w->subWindow = glutCreateSubWindow(parent_window, 0, std::max(0, parent.h - below - w->height),
                                       std::max(1, parent.w), w->height);
    glutDisplayFunc(onSubDisplay);
    glutReshapeFunc(onSubReshape);
    glutMouseFunc(onSubMouse);
    glutMotionFunc(onSubMotion);
    glutPassiveMotionFunc(onSubMotion);
    glutEntryFunc(onSubEntry);
    glutKeyboardFunc(onSubKeyboard);
    glutKeyboardUpFunc(onSubKeyboardUp);
    glutSpecialFunc(onSubSpecial);
    glutSpecialUpFunc(onSubSpecialUp);
    glutCloseFunc(onSubClose);
    // ImGui needs a few frames before everything is in place.
    w->pendingFrames = kFramesAfterInput;

    // The toolkit keeps its sub-windows laid out when the parent changes size.
    glutSetWindow(parent_window);
    glutReshapeFunc(onParentReshape);
    return g;
}

void GLUI_Master_Object::sync_live_all()
{
    for (GLUI_WindowImpl *w : windows()) {
        forEachControl(w->columns, syncFromLive);
        postSubRedisplay(w);
    }
}

void GLUI_Master_Object::set_glutReshapeFunc(void (*f)(int width, int height))
{
    int win = glutGetWindow();
    if (win <= 0)
        return;
    userReshapes()[win] = f;
    glutReshapeFunc(onParentReshape);
}

void GLUI_Master_Object::set_glutIdleFunc(void (*f)())
{
    userIdle = f;
    glutIdleFunc(f ? onIdle : nullptr);
}

void GLUI_Master_Object::get_viewport_area(int *x, int *y, int *w, int *h)
{
    int win = glutGetWindow();
    if (GLUI_WindowImpl *sub = windowOfGlutId(win))
        win = sub->parentWindow;
    Size s = windowSize(win);
    int covered = heightBelow(win, nullptr);
    *x = 0;
    *y = covered;
    *w = s.w;
    *h = std::max(0, s.h - covered);
}
