// Drawing one panel frame with Dear ImGui, and turning the user's clicks
// into value changes.
#include "glui_impl.h"

#include <GL/freeglut.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <backends/imgui_impl_glut.h>
#include <backends/imgui_impl_opengl2.h>

#include <algorithm>

namespace glui {

namespace {

ImVec2 at(float x, float y)
{
    return ImVec2(x, y);
}

// Turns two opposite corners into position and size: (10, 20) and (110, 38) give x 10, y 20, w
// 100, h 18.
Rect rectOf(ImVec2 min, ImVec2 max)
{
    return Rect{min.x, min.y, max.x - min.x, max.y - min.y};
}

// Declared early because the drawing is recursive: a panel draws its columns, and these may hold
// further panels.
void drawControl(GLUI_WindowImpl *w, GLUI_ControlImpl *c);

// Positions come from the layout already stored in the tree. A bar belongs to the column on its
// right, so the first column gets none even when its flag is set.
void drawColumns(GLUI_WindowImpl *w, std::vector<Column> &columns)
{
    ImDrawList *dl = ImGui::GetWindowDrawList();
    for (size_t i = 0; i < columns.size(); ++i) {
        Column &col = columns[i];
        if (i > 0 && col.bar) {
            // A sunken vertical line in the middle of the gap.
            float x = col.rect.x - 8.5f;
            // An empty column still gets a bar at least one pixel high.
            float y0 = col.rect.y, y1 = col.rect.y + std::max(col.rect.h, 1.0f);
            dl->AddLine(at(x, y0), at(x, y1), IM_COL32(128, 128, 128, 255));
            dl->AddLine(at(x + 1, y0), at(x + 1, y1), IM_COL32(255, 255, 255, 255));
        }
        for (GLUI_ControlImpl *c : col.items)
            drawControl(w, c);
    }
}

void drawPanel(GLUI_WindowImpl *w, GLUI_ControlImpl *p)
{
    if (p->panelType != GLUI_PANEL_NONE) {
        ImDrawList *dl = ImGui::GetWindowDrawList();
        float fs = ImGui::GetFontSize();
        // With a title, the frame's top edge drops by half the font height so that it runs through
        // the middle of the text.
        float top = p->rect.y + (p->name.empty() ? 0 : fs / 2);
        ImVec2 a = at(p->rect.x + 0.5f, top + 0.5f);
        // The 1.5 leaves room for the second rectangle, which is shifted by one pixel: for x 0 and
        // w 100 the right edges fall at 98.5 and 99.5, still inside the panel.
        ImVec2 b = at(p->rect.x + p->rect.w - 1.5f, p->rect.y + p->rect.h - 1.5f);
        ImU32 dark = IM_COL32(128, 128, 128, 255), light = IM_COL32(255, 255, 255, 255);
        bool raised = p->panelType == GLUI_PANEL_RAISED;
        // Embossed: a dark line with a light one just inside; raised: the reverse.
        dl->AddRect(a, b, raised ? light : dark);
        dl->AddRect(at(a.x + 1, a.y + 1), at(b.x + 1, b.y + 1), raised ? dark : light);
        if (!p->name.empty()) {
            ImVec2 t = at(p->rect.x + 8, p->rect.y);
            ImVec2 size = ImGui::CalcTextSize(p->name.c_str());
            // Blanks the frame lines behind the title, so it must come after both rectangles and
            // before the text. GetColorU32 multiplies by the style's alpha, which BeginDisabled
            // lowers; dividing by it keeps the patch opaque in a disabled panel.
            dl->AddRectFilled(at(t.x - 2, t.y), at(t.x + size.x + 2, t.y + size.y),
                              ImGui::GetColorU32(ImGuiCol_WindowBg, 1.0f / ImGui::GetStyle().Alpha));
            dl->AddText(t, ImGui::GetColorU32(ImGuiCol_Text), p->name.c_str());
        }
    }
    drawColumns(w, p->columns);
}

// The group's value is the index of the chosen button, not an id. A click only queues a change, so
// the old choice stays drawn until applyChanges has run.
void drawRadioGroup(GLUI_WindowImpl *w, GLUI_ControlImpl *g)
{
    for (size_t i = 0; i < g->buttons.size(); ++i) {
        GLUI_ControlImpl *b = g->buttons[i];
        ImGui::PushID(b);
        ImGui::BeginDisabled(!b->enabled);
        ImGui::SetCursorScreenPos(at(b->rect.x, b->rect.y));
        // RadioButton also reports a click on the button already chosen; the second test keeps
        // that from queuing a change.
        if (ImGui::RadioButton(b->name.c_str(), g->value == int(i)) && g->value != int(i))
            w->changes.push_back(Change{g, int(i), std::string()});
        b->hovered = ImGui::IsItemHovered();
        ImGui::EndDisabled();
        ImGui::PopID();
    }
}

void drawListbox(GLUI_WindowImpl *w, GLUI_ControlImpl *c)
{
    ImGui::SetCursorScreenPos(at(c->rect.x, c->rect.y));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(c->name.c_str());
    ImGui::SetCursorScreenPos(at(c->boxRect.x, c->boxRect.y));
    ImGui::SetNextItemWidth(c->boxRect.w);
    c->dropDownOpen = false;
    c->dropDownScrolls = false;
    // Rebuilt in each frame, so a closed list keeps no item rectangles. dropDownRect is left as it
    // was and means something only while dropDownOpen is true.
    c->dropDownItemRects.clear();
    c->hovered = false;
    if (!ImGui::BeginCombo("##box", c->shownText.c_str())) {
        c->hovered = ImGui::IsItemHovered();
    } else if (w->escapePressed) {
        // Esc closes the drop-down and chooses nothing.
        ImGui::CloseCurrentPopup();
        ImGui::EndCombo();
    } else {
        // Between BeginCombo and EndCombo the current window is the drop-down itself.
        ImGuiWindow *popup = ImGui::GetCurrentWindow();
        for (size_t i = 0; i < c->items.size(); ++i) {
            const ListItem &it = c->items[i];
            // The index as ID keeps items with equal texts apart.
            ImGui::PushID(int(i));
            // Choosing the current item is queued too: applyChanges then refreshes the shown text
            // but skips the callback.
            if (ImGui::Selectable(it.text.c_str(), it.id == c->value))
                w->changes.push_back(Change{c, it.id, it.text});
            c->dropDownItemRects.push_back(rectOf(ImGui::GetItemRectMin(), ImGui::GetItemRectMax()));
            ImGui::PopID();
        }
        // ImGui keeps a new pop-up hidden while it measures it, so the list counts as open only
        // once it can be seen.
        c->dropDownOpen = !popup->Hidden;
        c->dropDownScrolls = popup->ScrollbarY;
        c->dropDownRect = rectOf(popup->Pos, ImVec2(popup->Pos.x + popup->Size.x, popup->Pos.y + popup->Size.y));
        ImGui::EndCombo();
    }
}

// The control's address serves as ID, so equal labels, and the "##box" of every list box, don't
// clash. Disabled scopes nest: a disabled panel disables all it holds. Radio buttons are drawn by
// their group.
void drawControl(GLUI_WindowImpl *w, GLUI_ControlImpl *c)
{
    ImGui::PushID(c);
    ImGui::BeginDisabled(!c->enabled);
    switch (c->kind) {
    case Kind::Panel: drawPanel(w, c); break;
    case Kind::RadioGroup: drawRadioGroup(w, c); break;
    case Kind::Listbox: drawListbox(w, c); break;
    case Kind::RadioButton: break;
    }
    ImGui::EndDisabled();
    ImGui::PopID();
}

// Applies queued mouse input: every move up to and including the next
// button change, so a press and its release land in different frames.
void applyMouse(GLUI_WindowImpl *w)
{
    ImGuiIO &io = ImGui::GetIO();
    while (!w->mouseQueue.empty()) {
        MouseEvent e = w->mouseQueue.front();
        w->mouseQueue.pop_front();
        io.MousePos = ImVec2(e.x, e.y);
        // For a queued move, press and release, the first call applies the move and the press, the
        // next one the release.
        if (e.button >= 0) {
            io.MouseDown[e.button] = e.down;
            break;
        }
    }
}

} // namespace

bool drawFrame(GLUI_WindowImpl *w, bool swap)
{
    // Comes first because it can give the sub-window a new height, which is read below.
    if (w->parentNeedsReshape)
        reshapeParentAgain(w);
    ImGui::SetCurrentContext(w->context);
    ImGuiIO &io = ImGui::GetIO();
    // The size the sub-window was given, even while the window system has
    // still to carry the change out: input is laid out against it.
    int width = subwindowWidth(w), height = std::max(1, w->height);
    io.DisplaySize = ImVec2(float(width), float(height));
    layout(w);
    // ImGui finds the window under the pointer among those of the frame
    // before: input waits until the panel has been drawn once.
    if (w->framesDrawn > 0)
        applyMouse(w);

    ImGui_ImplOpenGL2_NewFrame();
    ImGui_ImplGLUT_NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    // Begin reads the border size, so the style is restored right after it and pop-ups keep their
    // own border.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin("##panel", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar();
    drawColumns(w, w->columns);
    // Cleared only after all controls are drawn, so that an open list box anywhere in the panel
    // sees the key, and for one frame only.
    w->escapePressed = false;
    ImGui::End();
    ImGui::Render();

    const ImVec4 bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    glViewport(0, 0, width, height);
    glClearColor(bg.x, bg.y, bg.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
    if (swap)
        glutSwapBuffers();
    ++w->framesDrawn;

    // Callbacks run here, after the controls have been walked and the ImGui frame has ended, since
    // they may add controls or change the lists that drawColumns iterates over.
    applyChanges(w);
    if (w->pendingFrames > 0)
        --w->pendingFrames;
    // A quick click sets pendingFrames to 3. The first frame leaves the release queued and 2
    // pending, the second leaves 1, the third 0, and the panel settles unless a callback asked for
    // more.
    return !w->mouseQueue.empty() || w->pendingFrames > 0;
}

} // namespace glui
