// The service workers: the start-up sequence, the daily check and unattended
// update schedules, the recovery run and the settings watcher. The launcher
// starts each on a thread of its own.
#pragma once

// Runs the start-up sequence once (first InitLogging) and sets IsInitialized.
void InitializeService();
// The daily version-check schedule; returns at once when it is switched off.
void Autocheck();
// The unattended update schedule; returns at once when it is switched off.
void AutoUpdate();
// Waits for IsInitialized, carries out the recovery the registry asks for.
void Recovery();
// Watches the lighting component's settings key; never returns.
void RegNotify();
