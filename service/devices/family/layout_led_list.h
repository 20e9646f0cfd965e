// The keyboard-layout csv of a notebook or desktop: one row per LED, field 10
// naming the LED and field 4 switching it. The machine's LED list (two
// characters) says whether the logo LED and the light bar exist; the rows of
// the ones that do not are switched off in the csv copied for the machine.
#pragma once
#include <string>

// Rewrites the csv at `csvPath` (a Windows path, UTF-8): with a "0" as the LED
// list's first character every row whose field 10 is exactly "LOGO", with a
// "0" as its second character every row whose field 10 contains "LIGHTBAR",
// gets field 4 "0". Rows of ten fields or more are written back with every
// field followed by ","; shorter rows are written back unchanged. Lines are
// read and written as a Windows text file (CR LF). The file is replaced as a
// whole (temporary file and rename); a missing or empty file is left alone.
// Raises std::out_of_range for an empty LED list, before the file is read.
void ApplyLedListToLayoutCsv(const std::string& csvPath, const std::string& ledList);
