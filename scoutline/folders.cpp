// The Windows folders of the detection library, from the environment and the account.
#include "scoutline/folders.h"

#include <cstdlib>

#include "platform/text.h"
#include "platform/user.h"

std::wstring systemDirectory() { return L"C:\\Windows\\System32"; }

std::wstring userProfileFolder() {
  if (const char* env = std::getenv("USERPROFILE"); env != nullptr && *env != '\0') return Utf8ToWide(env);
  if (platform::RunsAsSystem()) return L"C:\\Windows\\System32\\config\\systemprofile";
  const std::string user = platform::CurrentUserName();
  if (user.empty()) return {};
  return L"C:\\Users\\" + Utf8ToWide(user);
}

std::wstring commonAppDataFolder() { return L"C:\\ProgramData"; }
