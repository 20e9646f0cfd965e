// The service workers: the start-up sequence, the daily check and unattended
// update schedules, the recovery run and the settings watcher. The launcher
// starts each on a thread of its own.
#pragma once
#include <string>
#include <vector>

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

// The full version check of the machine's components and devices; returns when
// done. False when no check was made: the gate refused it (a check or an update
// runs), or a plug flow before it still ran at the wait's bound. A check that
// was made ends within its bound (service/content/check_bound.h).
bool CheckVersion();
// The editor's version check (its devices, the lighting service, the add-on,
// the platform family); does nothing while a check or an update runs.
void creatorcheckversion();

// Update runs. Each is started only by a caller that has taken the update slot
// (a FlowTicket of the check/update gate); the slot is given back once,
// whichever way the run ended. A run waits once, before it chooses its items,
// for the check and the plug entries before it (bounded: past the bound its
// items fail). Thread bodies of the control-centre app's update all / update
// one (UpdateTargetName); they give `slot` back before the end message.
class FlowTicket;
void UpdateAllThread(FlowTicket& slot);
void UpdateOneThread(FlowTicket& slot);
// The control-centre app's run over the named items, on the calling thread:
// per item its start, progress and result on channel 3, then the lighting
// service restart, the framework start, the slot given back and the end
// message. `mayRun` false (the wait before choosing the items passed its
// bound) fails each item without running it.
void SocketUpdateForControlCentre(const std::vector<std::wstring>& items, bool mayRun, FlowTicket& slot);
// The editor's update of the listed items, on the calling thread; `mayRun`
// false (the caller's wait before choosing them passed its bound) fails each
// item without running it. A device item whose device is not plugged in
// fails with kDeviceNotPresent (both apps).
void SocketUpdateForVidodez(const std::vector<std::wstring>& items, bool mayRun);
// The editor's run waits once before it chooses its items, as the control
// centre's does; true when nothing that began before it still runs.
bool WaitBeforeChoosingEditorItems(const FlowTicket& slot);
// The item the calling thread's run had in hand when an exception ended it
// (empty when none), and forgets it.
std::wstring TakeUpdateItemInHand();
// The editor's content update of all pending editor items, paced progress in
// UpdatePercentage; on a thread of its own, holding `slot`.
void VidodezUpdate(const FlowTicket& slot);

// The device kit (framework service, then main SDK): installs whichever is
// behind. The outcome is UpdateError: the first failure of the two installs.
void UpdateDeviceKit();
// True when a process named "kova_framework.exe" (any case) runs.
bool IsFrameworkRunning();
