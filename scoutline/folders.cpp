// The Windows folders of the detection library, from the environment and the account.
#include "scoutline/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/text.h"

// Builds Windows path texts: two are fixed, and the profile folder depends on the environment and
// the account. No folder is checked for existence.
std::wstring systemDirectory() { return L"C:\\Windows\\System32"; }

std::wstring userProfileFolder() {
  // An empty USERPROFILE counts as unset.
  if (const char* env = std::getenv("USERPROFILE"); env != nullptr && *env != '\0') return Utf8ToWide(env);
  const uid_t uid = ::getuid();
  if (uid == 0) return L"C:\\Windows\\System32\\config\\systemprofile";
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // getpwuid_r can return 0 and still find no entry, so found is tested too; its strings live in
  // buffer.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_name == nullptr || *found->pw_name == '\0')
    return {};
  return L"C:\\Users\\" + Utf8ToWide(found->pw_name);
}

std::wstring commonAppDataFolder() { return L"C:\\ProgramData"; }
