#pragma once
// The launcher's fixed texts and bringing an open control panel to the front.

// The maker's driver, by the name it is registered under and reports itself.
constexpr char makerDriverName[] = "KALDO DJ ASIO Driver";
// The title of the driver's control panel window.
constexpr char panelTitle[] = "KALDO DJ ASIO Driver Ver.1.01";

constexpr char messageCaption[] = "Error";
constexpr char messageNotFound[] = "[EM001]:\n\nKDJ ASIO driver was not found.";
constexpr char messageNotOpened[] = "[EM002]:\n\nKDJ ASIO driver was not opened.";

// Pause between two searches for the open panel window, in milliseconds.
constexpr unsigned long panelSearchInterval = 100;

// What the foreground lock time-out is set back to when its value could not
// be read: Windows' own default, in milliseconds.
constexpr unsigned long defaultForegroundLockTimeout = 200000;

// True when a window titled panelTitle exists; it is then made the
// foreground window.
bool bringPanelToFront();
