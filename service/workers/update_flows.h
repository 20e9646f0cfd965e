// The item flows the update runners hand their items to (companion packages,
// the HAL family, device packages, the lighting rescan), as one table. The
// runners call through it; it points at the real flows unless a test puts in
// flows of its own to choose an item's outcome.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

struct UpdateFlows {
  std::function<void(std::wstring key, std::wstring value)> appUpdate;
  std::function<void()> installOptionHal;
  std::function<void()> installLumoLEADDON;
  std::function<void(bool includeHtmlAndSdk, bool skipFirmwareAndApps)> nbdtHalUpdate;
  std::function<void(std::wstring name, bool forVidodez)> deviceUpdate;
  std::function<void(std::wstring section, int32_t itemCount)> vidodezContentUpdate;
  std::function<void(std::wstring section)> vidodezHalUpdate;
  std::function<void(int32_t itemCount)> vidodezNBDTContentUpdate;
  std::function<void()> vidodezNBDTHalUpdate;
  std::function<void()> lightingRescan;
};

// The real flows.
UpdateFlows RealUpdateFlows();
// The table the runners use. Change it only while no run is under way.
UpdateFlows& RunnerFlows();
