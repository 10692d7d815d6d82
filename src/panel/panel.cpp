// The control panel: mode radio group, expression list and relief switch.
#include "panel/panel.h"
#include "mask/mask.h"

#include <stddef.h>

GLUI *controlPanel = NULL;
GLUI_RadioGroup *modeGroup = NULL;
GLUI_Listbox *expressionList = NULL;
GLUI_Listbox *reliefList = NULL;
// GLUI ties these to the controls by address, so they must live as long as the panel; 0 selects
// the first entry of each.
int modeLive = 0;
int expressionLive = 0;
int reliefLive = 0;

// All three controls must exist before refreshExpressionList runs, as it uses them without a null
// check.
void buildControlPanel(int mainWindow)
{
    controlPanel = GLUI_Master.create_glui_subwindow(mainWindow, GLUI_SUBWINDOW_BOTTOM);

    GLUI_Panel *modePanel = controlPanel->add_panel("Mode:", GLUI_PANEL_EMBOSSED);
    modeGroup = new GLUI_RadioGroup(modePanel, &modeLive, modeGroupId, onControlChanged);
    // GLUI numbers radio buttons from 0 in the order they are added, so this order must match
    // MaskMode.
    new GLUI_RadioButton(modeGroup, "Realface Mask");
    new GLUI_RadioButton(modeGroup, "Animated Mask");
    new GLUI_RadioButton(modeGroup, "Permanent Mask");

    controlPanel->add_column(false);

    GLUI_Panel *optionsPanel = controlPanel->add_panel("Fenlow options:", GLUI_PANEL_EMBOSSED);
    expressionList = new GLUI_Listbox(optionsPanel, "Choose Model: ", &expressionLive,
                                      expressionListId, onControlChanged);
    controlPanel->add_column_to_panel(optionsPanel, false);
    reliefList = new GLUI_Listbox(optionsPanel, "Enable 3D mask", &reliefLive, reliefListId,
                                  onControlChanged);
    reliefList->add_item(reliefEnable, "Enable");
    reliefList->add_item(reliefDisable, "Disable");

    GLUI_Master.sync_live_all();
    // Called directly to set the starting state: in mode 0 the expression list is disabled and
    // still empty, and the relief switch is enabled.
    refreshExpressionList();
    controlPanel->set_main_gfx_window(mainWindow);
}

// The two lists need no action here, since reliefList, for one, is read afresh on each relief
// draw.
void onControlChanged(int id)
{
    if (id == modeGroupId) {
        refreshExpressionList();
    }
}

void refreshExpressionList(void)
{
    // Parts gathered in the previous mode must not show up in the new one.
    clearFacePartFlags();

    int mode = modeGroup->get_int_val();
    if (mode == realfaceMask) {
        expressionList->disable();
        reliefList->enable();
    } else if (mode == animatedMask || mode == permanentMask) {
        // Deletes ids 0 to 3 and stops at 4, the first that is absent; an empty list stops at 0.
        // Without this, switching between the two cartoon modes would add the entries twice. A gap
        // in the ids would end it early.
        for (int id = 0; expressionList->delete_item(id); id++) {
        }
        expressionList->add_item(expressionSad, "Sad");
        expressionList->add_item(expressionAngry, "Angry");
        expressionList->add_item(expressionHappy, "Happy");
        expressionList->add_item(expressionNeutral, "Neutral");
        reliefList->disable();
        expressionList->enable();
    }
}
