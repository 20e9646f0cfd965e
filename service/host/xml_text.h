// Printed XML as the lighting service reads it back: the XML printer writes a
// CR of a value raw (a reader makes it LF) and a tab or LF of an attribute
// value raw (a reader makes them blanks). Every document sent to the lighting
// service goes through WithCharacterReferences so that its values arrive as
// they were set.
#pragma once
#include <string>

// The printed document with a CR anywhere, and a tab or LF inside an attribute
// value, written as a character reference ("&#13;", "&#9;", "&#10;"). Relies
// on what tinyxml2's printer does: no CR or tab of its own, every attribute
// value quoted with '"', and '<' and '"' of a value written as entities.
std::string WithCharacterReferences(const std::string& printed);
