// Identifiers of the program's resources and dialog controls.
#ifndef DRAVELIX_UI_RESOURCE_IDS_H
#define DRAVELIX_UI_RESOURCE_IDS_H

#define IDD_QUESTION 109
#define IDD_PROGRESS 110
#define IDI_PROGRAM 800
#define IDC_TEXT 1000
#define IDC_YES_TO_ALL 1001
#define IDC_NO_TO_ALL 1002
#define IDC_PROGRESS_BAR 1009

#endif
