// Panel toolkit: a GLUT sub-window of controls (panels, columns, radio
// groups, list boxes) with live variables and callbacks, drawn with
// Dear ImGui. Only the subset the program uses.
//
// Ownership: the toolkit owns every panel window and every control. A
// control made with `new` belongs from its constructor on to the panel
// window it was put in; nothing needs to free either, and both live until
// the process ends (the test hook gluiTestDestroy frees a panel window with
// its controls). Label and item texts are copied. A live variable is the
// caller's and must outlive its control: the toolkit writes to it.
//
// Everything runs on the GLUT thread. Sizes and positions are pixels.
#ifndef FENLOW_GLUI_H
#define FENLOW_GLUI_H

// Where create_glui_subwindow docks the panel; only the bottom is offered.
#define GLUI_SUBWINDOW_BOTTOM 8
// Frame of a panel (add_panel): none, sunk into the window (a dark line
// with a light one inside), or raised (the reverse).
#define GLUI_PANEL_NONE 0
#define GLUI_PANEL_EMBOSSED 1
#define GLUI_PANEL_RAISED 2

// Callback wrapper, built from a plain function taking the control's id.
// An empty one calls nothing.
class GLUI_CB {
public:
    GLUI_CB() = default;
    GLUI_CB(void (*cb)(int)) : cb_(cb) {}
    void operator()(int id) const { if (cb_) cb_(id); }
    explicit operator bool() const { return cb_ != nullptr; }
private:
    void (*cb_)(int) = nullptr;
};

class GLUI;
class GLUI_Panel;
class GLUI_RadioGroup;
class GLUI_Listbox;

// Implementation details live behind this handle.
struct GLUI_ControlImpl;

class GLUI_Control {
public:
    // Takes the control out of its panel. The program never deletes one.
    virtual ~GLUI_Control();
    // The current value: a radio group's selected button (0, 1, 2, ... in
    // the order the buttons were made), a list box's selected item id, a
    // radio button's 1 when it is the selected one (else 0); a panel's 0.
    int get_int_val();
    // A new control is enabled. A disabled one (or one in a disabled panel)
    // is drawn greyed out and ignores the user; it keeps its value and
    // items.
    void enable();
    void disable();
    GLUI_ControlImpl *impl() { return impl_; }
protected:
    GLUI_Control() = default;
    GLUI_ControlImpl *impl_ = nullptr;
};

// A framed box with a title; controls stack top to bottom inside it.
// Made by GLUI::add_panel.
class GLUI_Panel : public GLUI_Control {
public:
    GLUI_Panel(GLUI *owner, const char *name, int type);
};

// Radio buttons of which one is selected; its value starts as *live_var
// (0 without one). When the user picks another button the toolkit writes
// the button's number to *live_var, then calls callback(id).
class GLUI_RadioGroup : public GLUI_Control {
public:
    GLUI_RadioGroup(GLUI_Panel *panel, int *live_var = nullptr, int id = -1, GLUI_CB callback = GLUI_CB());
};

// The next button of a group, below the ones before; its number is its
// position in the group.
class GLUI_RadioButton : public GLUI_Control {
public:
    GLUI_RadioButton(GLUI_RadioGroup *group, const char *name);
};

// A label with the selected item's text beside it, which opens a drop-down
// of the items when clicked; Esc over the panel closes an open drop-down
// and chooses nothing. Value (the selected item id) and callback as for a
// radio group.
class GLUI_Listbox : public GLUI_Control {
public:
    GLUI_Listbox(GLUI_Panel *panel, const char *name, int *live_var = nullptr, int id = -1,
                 GLUI_CB callback = GLUI_CB());
    // Appends an item. On an empty list box it becomes the selection (its
    // text shown, its id the value), without a callback. Returns 1.
    int add_item(int id, const char *text);
    // Removes the item with this id; false, changing nothing, when there is
    // none. Deleting the selected item keeps the value and shows no text
    // until an item is chosen or added to the empty list.
    bool delete_item(int id);
};

struct GLUI_WindowImpl;

// A panel window: a GLUT sub-window docked along the bottom of its parent,
// across the full width, as high as its controls and an open drop-down
// need (116 px for the program's panel). Made by create_glui_subwindow.
class GLUI {
public:
    // A new panel at the end of the window's last column.
    GLUI_Panel *add_panel(const char *name, int type = GLUI_PANEL_EMBOSSED);
    // Starts a new column to the right; a dividing bar only when draw_bar
    // is not 0.
    void add_column(int draw_bar = 1);
    // The same inside one panel.
    void add_column_to_panel(GLUI_Panel *panel, int draw_bar = 1);
    // The GLUT window redisplayed after every change the user makes.
    void set_main_gfx_window(int window_id);
    // The sub-window's GLUT id; 0 once GLUT has closed it.
    int get_glut_window_id();
    GLUI_WindowImpl *impl() { return impl_; }
private:
    friend class GLUI_Master_Object;
    GLUI() = default;
    GLUI_WindowImpl *impl_ = nullptr;
};

// The one toolkit object, GLUI_Master.
//
// A user's change of a control is applied after the panel frame that saw
// it: the live variable is written, the callback runs (with the panel's
// sub-window current; a callback that draws must choose its window), and
// the main graphics window is asked to redisplay. Choosing the value that
// is already selected calls nothing. Callbacks may change any control.
class GLUI_Master_Object {
public:
    // A new panel window docked at the bottom of parent_window (the
    // alignment is taken as GLUI_SUBWINDOW_BOTTOM). Takes over the parent's
    // GLUT reshape callback to keep the panel laid out, replacing one set
    // with glutReshapeFunc (set_glutReshapeFunc gives the program's own).
    // It also keeps the parent large enough for every control to show
    // whole: reshaped narrower than the widest panel window's controls or
    // lower than all its panel windows, the parent is given that least size
    // again (its reshape callback then runs again with it). The parent
    // window is current afterwards.
    GLUI *create_glui_subwindow(int parent_window, int window_alignment);
    // Every control with a live variable takes its value again, without a
    // callback; a list box shows the text of the item with that id (none
    // when there is no such item).
    void sync_live_all();
    // The reshape callback of the current window, in place of
    // glutReshapeFunc: on every reshape the toolkit calls f with the
    // window's new width and height, then lays its panels out again; when
    // a panel's height changes it calls f again with the same size. Without
    // f the toolkit sets the viewport to get_viewport_area itself.
    void set_glutReshapeFunc(void (*f)(int width, int height));
    // The function GLUT's idle slot calls, in place of glutIdleFunc; null
    // frees the slot. The panels themselves need no idle calls.
    void set_glutIdleFunc(void (*f)());
    // The part of the current window (or of the parent of the current panel
    // window) that no panel covers, as glViewport takes it: x = 0, y = the
    // height of the panels docked at the bottom (from the window's bottom
    // edge), w = the window's width, h = its height less the panels (at
    // least 0). The window's size is the one of its last reshape, or GLUT's
    // current size before the first.
    void get_viewport_area(int *x, int *y, int *w, int *h);
};

extern GLUI_Master_Object GLUI_Master;

#endif
