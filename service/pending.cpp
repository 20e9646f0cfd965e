// Temporary bodies of functions whose subsystems are not built yet. Each one
// says in the log that it is not available; none pretends to do its work.
#include <string>

#include "service/companion/companion.h"
#include "service/host/log.h"

namespace {
void NotAvailable(const char* name) { WriteLogString(kLogWarning, std::string("[Pending] ") + name + " is not available yet"); }
}  // namespace

// Notebook and desktop HAL recovery: nothing is reinstalled.
void RecoveryNBDTHal() { NotAvailable("RecoveryNBDTHal"); }
