// Pieces of the start-up sequence that other workers and the tests use.
#pragma once
#include <string>

// Package setting (HKLM\SOFTWARE\Kova\VyxPulseAgentPackage): the URL whose
// host and port the network probe connects to; empty means no probe.
inline constexpr const wchar_t* kConnectivityProbeSetting = L"ConnectivityProbeUrl";

// The start-up sequence's HAL checks, held to the check bound: on the desktop
// the non-USB and option HAL checks while the options were never checked, then
// the family check; on a notebook (or in business mode) the family check while
// it was never checked. They hold the start-up check's place at the
// check/update gate; refused there, they are skipped with a line that names
// them.
void StartupHalChecks();

// The start-up sequence's framework and SDK check while either was never
// checked, held to the check bound and holding the start-up check's place
// like the HAL checks.
void StartupFrameworkAndSdkCheck();

// The network probe of the ConnectivityProbeUrl setting.
bool NetworkReachable();

// Grants the lighting editor's store app loopback access: runs the fixed
// exemption command line through the process runner (never a shell) and
// returns its whole output. Throws std::runtime_error("popen() failed!") when
// the program cannot be started.
std::string AddLoopbackExemption();
