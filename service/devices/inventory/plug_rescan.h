// The rescans after a plug-in or plug-out: by the lighting service when the
// control centre will not ask for one, and the wait for the control centre's
// rescan answer.
#pragma once
#include <string>

// The lighting service rescans by itself when nobody else will (the control
// centre leaves plug-ins alone and its service is missing); `line` is logged.
void SelfRescan(const std::string& line);
// Polls DeviceRescanPending once a second: 120 s in normal mode, one second in
// test or business mode; no answer gives DeviceRescanState 2 (0 in test mode).
void WaitForControlCentreRescan();
void RescanWithoutControlCentre();
bool RescanForNewDevice(bool checkPlugStatus);
