// The client of the control centre's named pipe.
#pragma once

// The body of the pipe work item: waits for IsRecoveryDone, connects and runs
// the pipe reader; returns only when the reader has ended.
void StartPipeClient();
