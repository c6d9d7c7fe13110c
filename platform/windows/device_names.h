// The names Windows gives to devices rather than to files (internal to
// platform/windows/).
//
// In every folder, a last path component such as CON, NUL.TXT, aux.dat,
// "COM1 .LOG" or LPT3 opens a device: the console, the null device, a
// serial or parallel port.  A restored file of that name would be written
// to the device and lost while the run reported success, and a file packed
// by that name would be read from it.  The backend therefore refuses such a
// path where a file is read or staged, before anything is opened.
//
// The rule is the system's own: the part of the last component before its
// first dot (trailing blanks and a colon ignored) is, in any letter case,
// CON, PRN, AUX, NUL, COM1-COM9 or LPT1-LPT9 (the digit also as the
// superscript one, two or three, U+00B9, U+00B2, U+00B3, which the system
// takes for 1, 2 and 3), or one of the console's own names, CONIN$ and
// CONOUT$.  A colon ends a name too (a drive's, "C:NUL", or a stream's,
// "NUL:x").  COM0, LPT0, COM10, CONSOLE, NULL and the like are ordinary
// names.  A path in the \\?\ (or \\.\) form is taken
// by the system verbatim, without that mapping, so it names exactly the
// entry it spells and is never refused.  A path the backend itself turns
// into the \\?\ form because it is long is judged by the name as given, so
// one name behaves the same at every depth.
#pragma once

#include <cerrno>
#include <string_view>

namespace qv::platform {

// The error of a refused device name; ErrorText gives it its own text.
// Nothing else in this backend reports it (no system error maps to it).
inline constexpr int kDeviceNameError = ENXIO;
inline constexpr const char* kDeviceNameText = "Name reserved for a device on Windows";

// Whether the system would open a device for `path` (UTF-8, "/" or "\"
// between components) instead of a file.
bool NamesDevice(std::string_view path);

}  // namespace qv::platform
