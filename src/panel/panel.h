// The control panel docked along the bottom of the main window.
#ifndef FENLOW_PANEL_H
#define FENLOW_PANEL_H

#include <glui/glui.h>

enum MaskMode { realfaceMask = 0, animatedMask = 1, permanentMask = 2 };
// These ids pick rows of the cartoon's expression table, and must run from 0 without gaps for
// refreshExpressionList to empty the list.
enum Expression { expressionSad = 0, expressionAngry = 1, expressionHappy = 2, expressionNeutral = 3 };
enum ReliefSwitch { reliefEnable = 0, reliefDisable = 1 };
enum PanelControlId { modeGroupId = 101, expressionListId = 102, reliefListId = 103 };

// Null until buildControlPanel has run; the mask drawing code dereferences modeGroup and
// reliefList unchecked.
extern GLUI *controlPanel;
extern GLUI_RadioGroup *modeGroup;
extern GLUI_Listbox *expressionList;
extern GLUI_Listbox *reliefList;
extern int modeLive;
extern int expressionLive;
extern int reliefLive;

void buildControlPanel(int mainWindow);
void onControlChanged(int id);
void refreshExpressionList(void);

#endif
