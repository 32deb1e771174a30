// Resource and control identifiers, shared by quenlow.rc, the window code and
// the UI test driver (which finds the controls by these ids).
#pragma once

#define IDI_QUENLOW 1
#define IDB_OPEN 101
#define IDB_OPEN_DISABLED 102

// Kept clear of IDOK and IDCANCEL: IsDialogMessage sends those for Enter and
// Esc to a window that has no default button.
#define IDC_LABEL1 1001
#define IDC_EDIT1 1002
#define IDC_BUTTON1 1003
#define IDC_BITBTN1 1004
#define IDC_MEMO1 1005

// The error box's controls.
#define IDC_ERROR_ICON 1101
#define IDC_ERROR_TEXT 1102
