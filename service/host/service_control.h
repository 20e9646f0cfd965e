// Service control helpers: is a service running, start it when stopped, stop
// it when running (each waiting while the service's check point moves within
// its wait hint), and a start that reports its progress on standard output.
#pragma once
#include <string>

bool IsServiceRunning(std::wstring serviceName);
void StartServiceIfStopped(std::wstring serviceName);
void StopServiceIfRunning(std::wstring serviceName);
void StartServiceAndWait(std::wstring serviceName);
