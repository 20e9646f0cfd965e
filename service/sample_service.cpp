// CSampleService: the agent's service object.
#include "service/sample_service.h"

#include <cstdio>

#include "platform/text.h"

CSampleService::CSampleService() : CServiceBase(kServiceName) { RegisterTrace(); }

CSampleService::~CSampleService() { UnregisterTrace(); }

void CSampleService::LogEvent(const std::wstring& message, uint8_t level) {
  if (consoleEcho_) {
    std::printf("%d: %s\n", static_cast<int>(level), WideToUtf8(message).c_str());
    // RunConsole can end the process by std::_Exit, which need not flush stdout, so each echoed
    // line is flushed at once.
    std::fflush(stdout);
  }
  CServiceBase::LogEvent(message, level);
}
