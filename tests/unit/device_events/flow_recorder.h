// Stands in for the plug-in and plug-out flows: records each call, and the
// plug-in makes a record for its device (as the real flow does) so that a
// second look-up finds it. The plug-in of kFailingDevice records
// "add <vidpid> failed" and throws, as a flow that meets a fault does.
#pragma once
#include <string>
#include <vector>

namespace recorder {
inline constexpr const wchar_t* kFailingDevice = L"2D19DEAD";
// "add <vidpid> <announce 0/1> <model name> <model-list key>", "remove <vidpid>",
// "remove2D19 <vidpid>", in call order.
std::vector<std::string> Calls();
void Clear();
// Waits (real time) until at least `count` calls were made; false on time-out.
bool WaitForCalls(size_t count, int timeoutMs = 20000);
}  // namespace recorder
