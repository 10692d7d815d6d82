// Layout: where every control goes, and how high the sub-window must be.
// Panels are framed boxes stacked in columns; controls stack top to bottom
// inside a panel's columns.
#include "glui_impl.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace glui {

namespace {

const float kMargin = 4;        // around the sub-window's content
const float kColumnGap = 8;     // between columns without a bar
const float kBarGap = 16;       // between columns with a bar in the middle
const float kPanelPadX = 8;     // inside a panel's frame, left and right
const float kPanelPadBottom = 6;
const float kMinBoxWidth = 90;  // a list box's drop-down box
const int kDropDownRoom = 4;    // items a drop-down opens for without scrolling
const int kDropDownMax = 8;     // items a drop-down shows before scrolling

struct Metrics {
    ImFont *font;
    float fontSize, frameHeight, spacingY, innerX, framePadX;
    float popupHeightFor(int n, const ImGuiStyle &st) const
    {
        return n * fontSize + (n - 1) * st.ItemSpacing.y + 2 * st.WindowPadding.y;
    }
    float textWidth(const std::string &s) const
    {
        return s.empty() ? 0 : font->CalcTextSizeA(fontSize, FLT_MAX, 0, s.c_str()).x;
    }
};

Metrics metricsOf(GLUI_WindowImpl *w)
{
    ImGui::SetCurrentContext(w->context);
    const ImGuiStyle &st = ImGui::GetStyle();
    Metrics m;
    m.font = ImGui::GetIO().Fonts->Fonts[0];
    m.fontSize = m.font->FontSize;
    m.frameHeight = m.fontSize + 2 * st.FramePadding.y;
    m.spacingY = st.ItemSpacing.y;
    m.innerX = st.ItemInnerSpacing.x;
    m.framePadX = st.FramePadding.x;
    return m;
}

bool framed(const GLUI_ControlImpl *p)
{
    return p->panelType != GLUI_PANEL_NONE;
}

struct Extent {
    float w, h;
};

Extent arrange(GLUI_ControlImpl *c, float x, float y, const Metrics &m);

// Lays columns out side by side from (x, y); returns their extent.
Extent arrangeColumns(std::vector<Column> &columns, float x, float y, const Metrics &m)
{
    float cx = x, maxH = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
        Column &col = columns[i];
        if (i > 0)
            cx += col.bar ? kBarGap : kColumnGap;
        float cy = y, colW = 0;
        for (size_t k = 0; k < col.items.size(); ++k) {
            if (k > 0)
                cy += m.spacingY;
            Extent e = arrange(col.items[k], cx, cy, m);
            cy += e.h;
            colW = std::max(colW, e.w);
        }
        col.rect = Rect{cx, y, colW, cy - y};
        maxH = std::max(maxH, cy - y);
        cx += colW;
    }
    return Extent{cx - x, maxH};
}

Extent arrange(GLUI_ControlImpl *c, float x, float y, const Metrics &m)
{
    Extent e{0, 0};
    switch (c->kind) {
    case Kind::Panel: {
        bool f = framed(c);
        float padX = f ? kPanelPadX : 0;
        float top = !f ? 0 : c->name.empty() ? kPanelPadBottom : m.fontSize + 4;
        float bottom = f ? kPanelPadBottom : 0;
        Extent in = arrangeColumns(c->columns, x + padX, y + top, m);
        e.w = in.w + 2 * padX;
        if (f && !c->name.empty())
            e.w = std::max(e.w, m.textWidth(c->name) + 2 * padX + 8);
        e.h = top + in.h + bottom;
        break;
    }
    case Kind::RadioGroup: {
        float by = y;
        for (size_t i = 0; i < c->buttons.size(); ++i) {
            GLUI_ControlImpl *b = c->buttons[i];
            if (i > 0)
                by += m.spacingY;
            b->rect = Rect{x, by, m.frameHeight + m.innerX + m.textWidth(b->name), m.frameHeight};
            e.w = std::max(e.w, b->rect.w);
            by += m.frameHeight;
        }
        e.h = by - y;
        break;
    }
    case Kind::Listbox: {
        float labelW = m.textWidth(c->name);
        float widest = 0;
        for (const ListItem &it : c->items)
            widest = std::max(widest, m.textWidth(it.text));
        float boxW = std::max(kMinBoxWidth, widest + m.frameHeight + 2 * m.framePadX + 4);
        float boxX = x + labelW + (labelW > 0 ? m.innerX : 0);
        c->boxRect = Rect{boxX, y, boxW, m.frameHeight};
        e.w = boxX + boxW - x;
        e.h = m.frameHeight;
        break;
    }
    case Kind::RadioButton:
        break;
    }
    c->rect = Rect{x, y, e.w, e.h};
    return e;
}

template <typename F>
void forEachListbox(std::vector<Column> &columns, F f)
{
    for (Column &col : columns)
        for (GLUI_ControlImpl *c : col.items) {
            if (c->kind == Kind::Listbox)
                f(c);
            forEachListbox(c->columns, f);
        }
}

// Lays every control out; the width and height the controls take.
Extent content(GLUI_WindowImpl *w)
{
    Metrics m = metricsOf(w);
    Extent e = arrangeColumns(w->columns, kMargin, kMargin, m);
    float h = e.h + 2 * kMargin;
    // Room below each list box for its drop-down to open without scrolling.
    const ImGuiStyle &st = ImGui::GetStyle();
    forEachListbox(w->columns, [&](GLUI_ControlImpl *c) {
        int n = std::min(kDropDownMax, std::max(kDropDownRoom, int(c->items.size())));
        float bottom = c->boxRect.y + c->boxRect.h + m.popupHeightFor(n, st) + st.DisplaySafeAreaPadding.y + 1;
        h = std::max(h, bottom);
    });
    return Extent{e.w + 2 * kMargin, h};
}

} // namespace

void layout(GLUI_WindowImpl *w)
{
    content(w);
}

int neededHeight(GLUI_WindowImpl *w)
{
    return std::max(1, int(std::ceil(content(w).h)));
}

int neededWidth(GLUI_WindowImpl *w)
{
    return std::max(1, int(std::ceil(content(w).w)));
}

} // namespace glui
