// The agent's service object and its worker launch: OnStart submits the ten
// work items, OnStop unregisters the RPC endpoint, RunConsole runs the same
// bodies on threads of their own with the RPC endpoint on the calling thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "service/host/service_base.h"

class CSampleService : public CServiceBase {
 public:
  CSampleService();
  ~CSampleService() override;

  void LogEvent(const std::wstring& message, uint8_t level) override;
  void SetConsoleEcho() { consoleEcho_ = true; }

 protected:
  void OnStart(const std::vector<std::wstring>& arguments) override;
  void OnStop() override;

 private:
  std::atomic<uint64_t> work_{0};  // the work item made last
  std::atomic<bool> consoleEcho_{false};
};

// Console mode: returns when the RPC endpoint's listening ends; ends the
// process with the endpoint's status when it cannot start.
void RunConsole(CSampleService& service);

// The work bodies (context: the service object).
void ServiceWorkerThread_Initialize(CSampleService* service);
void ServiceWorkerThread_RpcServer(CSampleService* service);
void ServiceWorkerThread_Pipeclient(CSampleService* service);
void ServiceWorkerThread_USBListener(CSampleService* service);
void ServiceWorkerThread_USBRescan(CSampleService* service);
void SocketServerWorker(CSampleService* service);
void ServiceWorkerThread_Autocheck(CSampleService* service);
void ServiceWorkerThread_CalculateIdleTime(CSampleService* service);
void ServiceWorkerThread_RecoverySW(CSampleService* service);
void ServiceWorkerThread_Regnotify(CSampleService* service);
