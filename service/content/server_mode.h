// Which content web service the agent talks to and which access token it
// presents, chosen once at start-up from the registry. The host names and the
// access tokens are package settings installed by the set-up (never compiled
// in); the chosen token only ever travels in the token request body.
#pragma once
#include <string>

// Package setting names (HKLM\SOFTWARE\Kova\VyxPulseAgentPackage).
inline constexpr const wchar_t* kContentHostSetting = L"ContentHost";
inline constexpr const wchar_t* kContentTestHostSetting = L"ContentTestHost";
inline constexpr const wchar_t* kProductionAccessTokenSetting = L"ProductionAccessToken";
inline constexpr const wchar_t* kTestAccessTokenSetting = L"TestAccessToken";
inline constexpr const wchar_t* kCountryCodeHostSetting = L"CountryCodeHost";

// Sets TokenUrl, ProfilesUrl and TokenFormBody, and in business mode
// BusinessModeValue and ModelListSection. When the chosen host is not set,
// that is logged ("[Mode] ContentHost is not configured") and TokenUrl and
// ProfilesUrl stay empty, so that no request is made.
void SelectServerMode();

// Fills TokenUrl, ProfilesUrl and TokenFormBody with the production settings
// when nothing has set them yet, so a query made before SelectServerMode uses
// the production service. Writes no log line.
void EnsureContentSettings();

// True when a host setting is set: not missing (read as "0") and not empty.
bool IsHostConfigured(const std::wstring& host);
