// Who the process runs as: the system account (root here) or a named user.
#pragma once
#include <string>

namespace platform {

// True when the process runs as the system account (uid 0).
bool RunsAsSystem();
// The login name of the user the process runs as; empty when it has none.
std::string CurrentUserName();

}  // namespace platform
