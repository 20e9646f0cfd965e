// Reading the indexed package keys of the device and component records: the
// key of package i (the bare key for 0, the key followed by the decimal i
// after that) and the per-kind count keys, read defensively.
#pragma once
#include <cstdint>
#include <string>

// The most packages of one kind that any reader walks. The writers store at most
// one dependency page (20 rows) per kind; a damaged count must not make a reader
// walk millions of keys.
inline constexpr int32_t kMaxPackagesPerKind = 64;

std::wstring IndexedKey(const std::wstring& key, int32_t index);

// A count key read as a decimal number (as the C library reads one: leading
// blanks and a sign, then digits). A value without a leading number, or below
// 0, counts as 0 and a value above kMaxPackagesPerKind counts as that much;
// each of these gets a log line under `tag`.
int32_t ReadPackageCount(const std::wstring& section, const std::wstring& key, const std::wstring& file,
                         const char* tag);
