// Worker launch. Each work item runs on a thread of its own for the life of
// the process (the long-running ones hold theirs for ever); each body ends in a
// catch-all so that one worker's failure leaves the others running.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <thread>

#include "platform/clock.h"
#include "service/content/request_pool.h"
#include "service/devices/inventory/device_events.h"
#include "service/host/log.h"
#include "service/sample_service.h"
#include "service/host/state.h"
#include "service/ipc/pipe_client.h"
#include "service/ipc/rpc_server.h"
#include "service/ipc/socket_server.h"
#include "service/workers/request_table.h"
#include "service/workers/startup.h"
#include "service/workers/workers.h"

namespace {

// Runs one body; whatever escapes it is logged, and the thread ends.
void Guarded(const char* name, const std::function<void()>& body) {
  RunLoggingEscapes(kLogError, std::string("[") + name + "] Worker ended by", body);
}

void LogWorkerStart(const char* name) { WriteLogString(kLogInfo, std::string("[Launcher] Starting ") + name); }

using WorkBody = void (*)(CSampleService*);

struct WorkItem {
  WorkBody body;
  const char* name;
  const wchar_t* failure;  // logged when the item cannot be created
};

// The ten work items in their start order.
const WorkItem kWorkItems[] = {
    {&ServiceWorkerThread_Initialize, "ServiceWorkerThread_Initialize", L"ServiceWorkerThread_Initialize failed"},
    {&ServiceWorkerThread_RpcServer, "ServiceWorkerThread_RpcServer", L"CreateThreadpoolWork failed"},
    {&ServiceWorkerThread_Pipeclient, "ServiceWorkerThread_Pipeclient", L"ServiceWorkerThread_Pipeclient failed"},
    {&ServiceWorkerThread_USBListener, "ServiceWorkerThread_USBListener", L"ServiceWorkerThread_USBListener failed"},
    {&ServiceWorkerThread_USBRescan, "ServiceWorkerThread_USBRescan", L"ServiceWorkerThread_USBListener failed"},
    {&SocketServerWorker, "SocketServerWorker", L"ServiceWorkerThread_SocketServer failed"},
    {&ServiceWorkerThread_Autocheck, "ServiceWorkerThread_Autocheck", L"ServiceWorkerThread_Autocheck failed"},
    {&ServiceWorkerThread_CalculateIdleTime, "ServiceWorkerThread_CalculateIdleTime",
     L"ServiceWorkerThread_CalculateIdleTime failed"},
    {&ServiceWorkerThread_RecoverySW, "ServiceWorkerThread_RecoverySW", L"ServiceWorkerThread_RecoverySW failed"},
    {&ServiceWorkerThread_Regnotify, "ServiceWorkerThread_Regnotify", L"ServiceWorkerThread_Regnotify failed"},
};

void RunSocketServer() { SocketServer::GetInstance()->Start(); }

constexpr const wchar_t* kStartingRpcServer = L"Starting Rpc Server..";

}  // namespace

void ServiceWorkerThread_Initialize(CSampleService*) {
  Guarded("ServiceWorkerThread_Initialize", &InitializeService);
}

void ServiceWorkerThread_RpcServer(CSampleService* service) {
  Guarded("ServiceWorkerThread_RpcServer", [service]() {
    if (StartLightingRpcServer() != 0 && service) service->Stop();
  });
}

void ServiceWorkerThread_Pipeclient(CSampleService*) { Guarded("ServiceWorkerThread_Pipeclient", &StartPipeClient); }

void ServiceWorkerThread_USBListener(CSampleService*) {
  Guarded("ServiceWorkerThread_USBListener", &RunDeviceChangeWindow);
}

void ServiceWorkerThread_USBRescan(CSampleService*) {
  Guarded("ServiceWorkerThread_USBRescan", []() {
    while (!IsInitialized) platform::SleepMs(1000);
    platform::SleepMs(5000);
    ProcessDeviceEvents();
  });
}

void SocketServerWorker(CSampleService*) { Guarded("SocketServerWorker", &RunSocketServer); }

void ServiceWorkerThread_Autocheck(CSampleService*) { Guarded("ServiceWorkerThread_Autocheck", &Autocheck); }

void ServiceWorkerThread_CalculateIdleTime(CSampleService*) {
  Guarded("ServiceWorkerThread_CalculateIdleTime", &AutoUpdate);
}

void ServiceWorkerThread_RecoverySW(CSampleService*) { Guarded("ServiceWorkerThread_RecoverySW", &Recovery); }

void ServiceWorkerThread_Regnotify(CSampleService*) { Guarded("ServiceWorkerThread_Regnotify", &RegNotify); }

void CSampleService::OnStart(const std::vector<std::wstring>&) {
  InitLogging();  // before any worker can write a line
  InstallRequestHandlers();  // before the socket server and the pipe client start
  ReadEveryRecordFromTheMachine();  // before an app is answered
  // Here, not in main: the REST library's workers, like every thread of the
  // service, are made after the dispatcher has blocked the control signals.
  content_http::SizeRequestPool();
  LogEvent(L"CppWindowsService in OnStart", kEventInformation);
  for (const WorkItem& item : kWorkItems) {
    try {
      LogWorkerStart(item.name);
      std::thread(item.body, this).detach();
      ++work_;
    } catch (...) {
      LogEvent(item.failure, kEventError);
    }
  }
}

void CSampleService::OnStop() {
  LogEvent(L"CppWindowsService in OnStop", kEventInformation);
  UnregisterLightingRpcServer();
}

void RunConsole(CSampleService& service) {
  InitLogging();  // before any worker can write a line
  InstallRequestHandlers();  // before the socket server and the pipe client start
  ReadEveryRecordFromTheMachine();  // before an app is answered
  content_http::SizeRequestPool();
  service.SetConsoleEcho();
  service.LogEvent(kStartingRpcServer, kEventInformation);

  struct ConsoleWorker {
    const char* name;
    void (*body)();
  };
  static const ConsoleWorker kConsoleWorkers[] = {
      {"SocketServerWorker", []() { Guarded("SocketServerWorker", &RunSocketServer); }},
      {"RunDeviceChangeWindow", []() { Guarded("ServiceWorkerThread_USBListener", &RunDeviceChangeWindow); }},
      {"ProcessDeviceEvents", []() { Guarded("ServiceWorkerThread_USBRescan", &ProcessDeviceEvents); }},
      {"StartPipeClient", []() { Guarded("ServiceWorkerThread_Pipeclient", &StartPipeClient); }},
      {"InitializeService", []() { Guarded("ServiceWorkerThread_Initialize", &InitializeService); }},
      {"Autocheck", []() { Guarded("ServiceWorkerThread_Autocheck", &Autocheck); }},
      {"AutoUpdate", []() { Guarded("ServiceWorkerThread_CalculateIdleTime", &AutoUpdate); }},
      {"Recovery", []() { Guarded("ServiceWorkerThread_RecoverySW", &Recovery); }},
      {"RegNotify", []() { Guarded("ServiceWorkerThread_Regnotify", &RegNotify); }},
  };
  std::vector<std::thread> threads;
  for (const ConsoleWorker& worker : kConsoleWorkers) {
    try {
      LogWorkerStart(worker.name);
      threads.emplace_back(worker.body);
    } catch (...) {
      service.LogEvent(
          std::wstring(L"Could not start ") + std::wstring(worker.name, worker.name + std::strlen(worker.name)),
          kEventError);
    }
  }
  // Every thread runs on by itself: the process ends with them.
  for (std::thread& t : threads) t.detach();

  uint32_t status = 0;
  Guarded("RunConsole", [&status]() { status = StartLightingRpcServer(); });
  if (status != 0) {
    std::printf("RpcServerConnect returned: 0x%x\n", status);
    std::fflush(stdout);
    service.LogEvent(kStartingRpcServer, kEventInformation);
    std::fflush(stderr);
    std::_Exit(static_cast<int>(status));
  }
}
