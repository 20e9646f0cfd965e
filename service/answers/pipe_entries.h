// The entries of the value sets sent to the control centre: each builder adds
// one nested set under `key` and fills it (the device entry from the records).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "service/ipc/kova_value_set.h"

void AddDeviceInfoEntry(KovaValueSet& set, std::string_view key, int32_t type, const std::wstring& name,
                        const std::wstring& id, bool supportVidodez, const std::wstring& mainPage,
                        const std::wstring& subPage, const std::wstring& deviceSection);
void AddHtmlVersionEntry(KovaValueSet& set, std::string_view key, int32_t type, const std::wstring& name,
                         const std::wstring& id, const std::wstring& localHtml, const std::wstring& serverHtml);
void AddAvailabilityEntry(KovaValueSet& set, std::string_view key, int32_t type, uint8_t isAvailable);
void AddMsgInfoEntry(KovaValueSet& set, std::string_view key, int32_t code, const std::wstring& msgdata);
