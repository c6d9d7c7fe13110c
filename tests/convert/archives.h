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

namespace qv::test {

// The CodedStream (size prefix and bit stream) of `data`.
std::string CodedStreamOf(std::string_view data);

// Old archives: header, then the stream.  The four bytes after a 2.04 name
// are never read; they hold a marker here, so a reader that used them shows.
std::string Archive204(std::string_view storedName, std::string_view stream);
std::string Archive204B(std::string_view storedName, std::string_view stream);

// Pseudo-random bytes that never start with a blank, so the first symbol
// of their stream is a literal.
std::string NoiseBytes(std::size_t count, std::uint32_t seed);
// Text-like bytes (words from a small vocabulary) that compress well.
std::string WordBytes(std::size_t count, std::uint32_t seed);

// Every entry below `dir`, by relative path: a file's bytes, or "<dir>".
using Snapshot = std::map<std::string, std::string>;
Snapshot TakeSnapshot(const std::filesystem::path& dir);

// The 8.3 name a corpus file is stored under: base name cut to 8
// characters, extension to 3, upper-cased.
std::string ShortName(const std::string& fileName);

}  // namespace qv::test
