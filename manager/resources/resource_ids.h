// Identifiers of the manager's dialogs and controls, shared by the resource
// script and the code.
#pragma once

// Dialog "DIALOG_USER".
#define IDC_USER_DOMAIN 101
#define IDC_USER_NAME 102
#define IDC_USER_PASSWORD 103
#define IDC_USER_SELECT 202

// Test builds only: the stand-in for the system credentials prompt,
// dialog "DIALOG_TEST_PROMPT".
#define IDC_PROMPT_USER 301
#define IDC_PROMPT_PASSWORD 302
#define IDC_PROMPT_ERROR 303
