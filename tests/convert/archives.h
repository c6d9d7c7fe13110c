// Test fixtures for the converters: old archives made in-process, the lines
// each converter prints, and snapshots of a scratch directory.
//
// No program writes version 2.04 archives, so the tests build them (and
// Rev B archives) from a header and a coded stream packed here by the
// current engine; the stream form is the same in every version.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "tests/support/archive_builders.h"
#include "tests/support/memory_coding.h"

namespace qv::test {

// CodedStreamOf (tests/support/memory_coding.h) and the old archives
// Archive204 and Archive204B (tests/support/archive_builders.h) come from
// the test support.

// The support's Noise as a string, never starting with a blank, so the
// first symbol of its stream is a literal.
std::string NoiseBytes(std::size_t count, std::uint32_t seed);
// The support's WordText as a string: text-like bytes that compress well.
std::string WordBytes(std::size_t count, std::uint32_t seed);

// Every entry below `dir`, by relative path: a file's bytes, or "<dir>".
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::filesystem::path& dir);

// The 8.3 name a corpus file is stored under: base name cut to 8
// characters, extension to 3, upper-cased.
std::string ShortName(const std::string& fileName);

}  // namespace qv::test
