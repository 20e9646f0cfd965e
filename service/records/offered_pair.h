// The LocalVersion / ServerVersion pair of a component or optional package
// record (versioninfo.ini, optioninfo.ini): whether the machine has the
// version the record offers, and the entries the record stands for when it
// does not. A package of two halves (the effect add-on) has its 32-bit half
// under LocalVersion and its 64-bit half under LocalVersionX64 ("0" on a
// machine without one), both judged against the one offer.
#pragma once
#include <string>

#include "service/records/record_codes.h"

// Which halves of a package of two halves are judged against its offer, by
// the record and by the install alike: the 32-bit half always (without it the
// package is not installed), the 64-bit half where it is registered with any
// text (IsRegistered). So a 64-bit half that names no version ("unknown") is
// judged and behind, and one not registered at all is neither judged nor
// offered. `installed64`: the 64-bit half as its reading or the record gives it.
bool JudgesHalfX64(const std::wstring& installed64);

// Whether the record's offer (ServerVersion) is installed by the version rule
// (IsVersionInstalled): by LocalVersion and, for a package of two halves, by
// its 64-bit half where the machine has one.
bool PairInstalled(const std::wstring& file, const std::wstring& section, bool twoHalves);

// The record's entries when it is behind: the server names a version and a
// half does not install it. Then its pair and, for a package of two halves
// with a 64-bit one, that half too, each with the version offered; none when
// it is not behind.
OfferedVersions PairOffered(const std::wstring& file, const std::wstring& section, bool twoHalves);
