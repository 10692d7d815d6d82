// Panel toolkit: a GLUT sub-window of controls (panels, columns, radio
// groups, list boxes) with live variables and callbacks, drawn with
// Dear ImGui. Only the subset the program uses.
#ifndef FENLOW_GLUI_H
#define FENLOW_GLUI_H

#define GLUI_SUBWINDOW_BOTTOM 8
#define GLUI_PANEL_NONE 0
#define GLUI_PANEL_EMBOSSED 1
#define GLUI_PANEL_RAISED 2

// Callback wrapper, built from a plain function taking the control's id.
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
    virtual ~GLUI_Control();
    int get_int_val();
    void enable();
    void disable();
    GLUI_ControlImpl *impl() { return impl_; }
protected:
    GLUI_Control() = default;
    GLUI_ControlImpl *impl_ = nullptr;
};

class GLUI_Panel : public GLUI_Control {
public:
    GLUI_Panel(GLUI *owner, const char *name, int type);
};

class GLUI_RadioGroup : public GLUI_Control {
public:
    GLUI_RadioGroup(GLUI_Panel *panel, int *live_var = nullptr, int id = -1, GLUI_CB callback = GLUI_CB());
};

class GLUI_RadioButton : public GLUI_Control {
public:
    GLUI_RadioButton(GLUI_RadioGroup *group, const char *name);
};

class GLUI_Listbox : public GLUI_Control {
public:
    GLUI_Listbox(GLUI_Panel *panel, const char *name, int *live_var = nullptr, int id = -1,
                 GLUI_CB callback = GLUI_CB());
    int add_item(int id, const char *text);
    bool delete_item(int id);
};

struct GLUI_WindowImpl;

class GLUI {
public:
    GLUI_Panel *add_panel(const char *name, int type = GLUI_PANEL_EMBOSSED);
    void add_column(int draw_bar = 1);
    void add_column_to_panel(GLUI_Panel *panel, int draw_bar = 1);
    void set_main_gfx_window(int window_id);
    int get_glut_window_id();
    GLUI_WindowImpl *impl() { return impl_; }
private:
    friend class GLUI_Master_Object;
    GLUI() = default;
    GLUI_WindowImpl *impl_ = nullptr;
};

class GLUI_Master_Object {
public:
    GLUI *create_glui_subwindow(int parent_window, int window_alignment);
    void sync_live_all();
    void set_glutReshapeFunc(void (*f)(int width, int height));
    void set_glutIdleFunc(void (*f)());
    void get_viewport_area(int *x, int *y, int *w, int *h);
};

extern GLUI_Master_Object GLUI_Master;

#endif
