// The one progress-line normaliser of the tests.
//
// The drivers redraw a progress line in place: a carriage return, then
// "<done> -> <written>" while packing, "<done>/<size> Bytes" while unpacking
// (the earlier engine revision drops the " Bytes").  How many of them a run
// shows, and their figures, depend on block boundaries and look-ahead, so
// tests that pin console text replace every run of them by one marker.
#pragma once

#include <string>
#include <string_view>

namespace qv::test {

// Each run of consecutive progress lines in `console` becomes `marker`.
std::string NormaliseProgress(std::string_view console, std::string_view marker = "[progress]");

}  // namespace qv::test
