// The notebook and desktop HAL of the machine itself: what the device records
// and the start-up restore call of it.
#pragma once

// Runs the HAL's registered uninstaller silently (its UninstallString with
// " /norestart", installer label "HAL"); nothing when none is registered.
void ReadHalUninstallString();
