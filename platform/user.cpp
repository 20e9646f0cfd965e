// RunsAsSystem and CurrentUserName over the password database.
#include "platform/user.h"

#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace platform {

// Answers from the real user id, not the effective one; CurrentUserName looks that id up in the
// password database.
bool RunsAsSystem() { return ::getuid() == 0; }

std::string CurrentUserName() {
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr) {
    return {};
  }
  // Copies the name out before buffer, which holds its characters, is freed.
  return found->pw_name;
}

}  // namespace platform
