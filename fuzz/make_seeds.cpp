// Writes the seed corpora of the fuzz targets: qv_make_seeds <corpus folder>.
//
// Valid archives of every version, made by our own programs (QVPack -c and
// the converters, run in-process in a scratch folder) or built from their
// parts where no program writes them (2.04), and a few damaged ones: cut
// short, a size that disagrees, a huge claim, unsafe stored names, bytes
// after the stream.  Each seed of the extract and convert targets starts
// with the byte that picks the command line.  The output is deterministic
// except for the date and time QVPack and QVRev206 store.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/harness.h"

namespace {

using namespace qv;
using fuzz::Bytes;
namespace fs = std::filesystem;

// Holds an absolute path, because the seeds are written while the scratch folder is the current
// directory.
fs::path gCorpus;

// With withSelector false the selector is ignored and the file holds the bare bytes. An existing
// seed of the same name is overwritten.
void Seed(const std::string& target, const std::string& name, std::uint8_t selector,
          std::span<const std::uint8_t> bytes, bool withSelector = true) {
  fs::create_directories(gCorpus / target);
  std::ofstream out(gCorpus / target / name, std::ios::binary | std::ios::trunc);
  if (withSelector) out.put(static_cast<char>(selector));
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Bytes Cut(Bytes bytes, std::size_t size) {
  // The min keeps a size beyond the end from growing the vector with zero bytes. The parameter is
  // a copy, so one archive can serve for several damaged seeds.
  bytes.resize(std::min(size, bytes.size()));
  return bytes;
}

// Overwrites four bytes in little-endian order: 0x7FFFFFFF becomes FF FF FF 7F. There is no bounds
// check, so at + 4 must not exceed the size.
Bytes WithU32(Bytes bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  return bytes;
}

Bytes Append(Bytes bytes, std::span<const std::uint8_t> more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// A file that is missing gives an empty vector, not an error.
Bytes ReadBack(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An archive QVPack -c writes for `data` stored as `name`.
Bytes Compressed(const fuzz::Workspace& ws, const std::string& name, const Bytes& data,
                 const std::vector<std::string>& extra = {}) {
  // The input goes to work/ while the command line names it without a folder, so the caller must
  // hold work/ as the current directory.
  ws.Write(name, data);
  std::vector<std::string> words = {"-c", name};
  words.insert(words.end(), extra.begin(), extra.end());
  const fuzz::ProgramRun run = fuzz::RunQVPack(words);
  if (run.exitCode != 0) std::fprintf(stderr, "QVPack -c %s failed:\n%s", name.c_str(), run.console.c_str());
  // "NOTE.TXT" gives "NOTE.QVP". For a name without a dot, find returns npos and substr keeps the
  // whole name.
  const std::string archive = name.substr(0, name.find('.')) + ".QVP";
  Bytes bytes = ReadBack(ws.Work() / archive);
  // Input and archive are removed so that the next call starts clean: ExtractSeeds compresses
  // NOTE.TXT twice, and both runs write NOTE.QVP.
  fs::remove(ws.Work() / archive);
  fs::remove(ws.Work() / name);
  return bytes;
}

// The archive a converter makes of `old`.
Bytes Converted(const fuzz::Workspace& ws, fuzz::Converter converter, const Bytes& old) {
  ws.Write("OLD.QVP", old);
  const fuzz::ProgramRun run = fuzz::RunConverter(converter, {"OLD.QVP", "NEW.QVP"});
  if (run.exitCode != 0) std::fprintf(stderr, "conversion failed:\n%s", run.console.c_str());
  Bytes bytes = ReadBack(ws.Work() / "NEW.QVP");
  // Empties work/ completely, not just the two named files, so a caller must not keep anything
  // there across this call.
  for (const auto& entry : fs::directory_iterator(ws.Work())) fs::remove_all(entry.path());
  return bytes;
}

void ExtractSeeds(const fuzz::Workspace& ws) {
  const Bytes text = fuzz::WordText(1500, 1);
  const Bytes note = Compressed(ws, "NOTE.TXT", text);
  const Bytes guarded = Compressed(ws, "NOTE.TXT", text, {"-t", "kelpie"});
  // Noise keeps the archive longer than one block of the channels.
  const Bytes large = Compressed(ws, "LARGE.DAT", Append(fuzz::WordText(20000, 2), fuzz::Noise(12000, 2)));
  const Bytes converted = Converted(ws, fuzz::Converter::ToVersion206, fuzz::Archive204B("OLD.TXT", text));
  Seed("extract", "note", 0, note);
  Seed("extract", "note_into_out", 4, note);
  Seed("extract", "guarded_right_password", 1, guarded);
  Seed("extract", "guarded_no_password", 2, guarded);
  Seed("extract", "guarded_wrong_password", 3, guarded);
  Seed("extract", "large", 0, large);
  Seed("extract", "converted_by_qvrev206", 0, converted);
  Seed("extract", "small_built", 0, fuzz::Archive206("A.B", "", fuzz::AsBytes("abcabcabcabc")));
  Seed("extract", "directory_in_name", 1, fuzz::Archive206("..\\X.TXT", "pw", text));
  // Damaged.
  Seed("extract", "cut_in_header", 0, Cut(note, 30));
  // The header takes 48 bytes and the stream's size prefix bytes 48 to 51, so a cut at 50 leaves
  // half of the prefix.
  Seed("extract", "cut_in_prefix", 0, Cut(note, 50));
  Seed("extract", "cut_short", 0, Cut(note, note.size() / 2));
  // Only the stream's prefix changes, to 1501, while the size field in the header, at offset 44,
  // still says 1500.
  Seed("extract", "prefix_disagrees", 0, WithU32(note, 48, static_cast<std::uint32_t>(text.size() + 1)));
  // Both sizes are set to the largest positive signed 32-bit value, so they agree with each other
  // and only the amount of data contradicts them.
  Seed("extract", "huge_claim", 0, WithU32(WithU32(note, 44, 0x7FFFFFFF), 48, 0x7FFFFFFF));
  Seed("extract", "trailing_bytes", 0, Append(note, fuzz::Noise(100, 3)));
  Seed("extract", "name_dot_dot", 0, fuzz::Archive206("..", "", text));
  // The literal is split because B is a hex digit: in one piece, the escape would swallow it and
  // become \x01B, a different byte.
  Seed("extract", "name_control_byte", 0,
       fuzz::Archive206("A\x01"
                        "B.TXT",
                        "", text));
  Seed("extract", "name_is_archive", 0, fuzz::Archive206("a.qvp", "", text));
  // The reverse of prefix_disagrees: the header now claims 1 byte while the prefix keeps 1500.
  Seed("extract", "size_one", 0, WithU32(note, 44, 1));
}

void UnpackSeeds() {
  // Gives the bare coded stream, size prefix first and no archive header, so WithU32 at offset 0
  // below patches the prefix.
  const auto stream = [](std::span<const std::uint8_t> data) {
    return fuzz::Pack(engine::Revision::Current, data).stream;
  };
  const Bytes text = stream(fuzz::WordText(3000, 4));
  Seed("unpack", "text", 0, text);
  Seed("unpack", "text_small_blocks", 6, text);
  Seed("unpack", "noise", 1, stream(fuzz::Noise(2000, 5)));
  Seed("unpack", "run_of_zeros", 2, stream(Bytes(5000, 0)));
  // AsBytes only views the temporary string. That is valid because the temporary lives until the
  // end of the full statement, after packing and writing are done.
  Seed("unpack", "blanks_first", 3, stream(fuzz::AsBytes(std::string(100, ' ') + "after the blanks")));
  Seed("unpack", "one_byte", 0, stream(fuzz::AsBytes("A")));
  Seed("unpack", "empty", 0, stream({}));
  Seed("unpack", "cut_short", 0, Cut(text, text.size() / 3));
  // Read as a signed 32-bit number, 0xFFFFFFF0 is -16.
  Seed("unpack", "negative_prefix", 0, WithU32(text, 0, 0xFFFFFFF0u));
  // The stream codes 3000 bytes, so it ends long before the claimed 100000.
  Seed("unpack", "prefix_too_large", 0, WithU32(text, 0, 100000));
  Seed("unpack", "match_past_prefix", 0, fuzz::Bytes{5, 0, 0, 0, 0xf6, 0xc9, 0x00, 0x00});
  // One byte short of the four that a size prefix needs.
  Seed("unpack", "three_bytes", 0, fuzz::Bytes{1, 0, 0});
}

// These seeds are plain data to be packed, so they carry no selector byte and the 0 passed to Seed
// is unused.
void RoundTripSeeds() {
  Seed("round_trip", "text", 0, fuzz::WordText(4000, 6), false);
  Seed("round_trip", "noise", 0, fuzz::Noise(3000, 7), false);
  Seed("round_trip", "zeros", 0, Bytes(11000, 0), false);
  Bytes periodTwo;
  for (int i = 0; i < 2500; ++i) periodTwo.insert(periodTwo.end(), {'a', 'b'});
  Seed("round_trip", "period_two", 0, periodTwo, false);
  Seed("round_trip", "one_byte", 0, fuzz::AsBytes("x"), false);
  Seed(
      "round_trip", "sawtooth", 0,
      [] {
        Bytes b;
        // Runs of 1 to 59 times 'a', each closed by a 'b', then from 1 again, as 59 % 59 + 1 is 1.
        // A full round is 1829 bytes. The size is tested only between runs, so the result ends
        // with a whole run, at 6014 bytes.
        for (int k = 1; b.size() < 6000; k = k % 59 + 1) {
          b.insert(b.end(), static_cast<std::size_t>(k), 'a');
          b.push_back('b');
        }
        return b;
      }(),
      false);
}

void ConvertSeeds(const fuzz::Workspace& ws) {
  const Bytes text = fuzz::WordText(1200, 8);
  const Bytes v204 = fuzz::Archive204("DATA.TXT", text);
  const Bytes revB = Converted(ws, fuzz::Converter::ToVersion204B, v204);
  // Bit 0 of the selector tells the converters apart and the bits above it carry the choice of
  // names: to206(3) is 6, to204B(1) is 3.
  const auto to206 = [](int name) { return static_cast<std::uint8_t>(name << 1); };
  const auto to204B = [](int name) { return static_cast<std::uint8_t>(name << 1 | 1); };
  Seed("convert", "revb_by_qvrev204b", to206(0), revB);
  Seed("convert", "revb_into_sub", to206(1), revB);
  Seed("convert", "revb_new_is_old", to206(2), revB);
  Seed("convert", "revb_wrong_extension", to206(3), revB);
  Seed("convert", "v204", to204B(0), v204);
  Seed("convert", "v204_into_sub", to204B(1), v204);
  Seed("convert", "v204_large", to204B(0),
       fuzz::Archive204("BIG.DAT", Append(fuzz::WordText(20000, 9), fuzz::Noise(12000, 9))));
  Seed("convert", "v204_empty_file", to204B(0), fuzz::Archive204("EMPTY", {}));
  // Damaged.
  Seed("convert", "revb_cut_short", to206(0), Cut(revB, revB.size() / 2));
  Seed("convert", "revb_cut_in_name", to206(0), Cut(revB, 8));
  // The 2.04B header is 20 bytes long, so offset 20 is the stream's size prefix.
  Seed("convert", "revb_huge_claim", to206(0), WithU32(revB, 20, 0x7FFFFFFF));
  // After the 17-byte header of 2.04 this leaves two of the prefix's four bytes.
  Seed("convert", "v204_cut_in_prefix", to204B(0), Cut(v204, 19));
  Seed("convert", "v204_trailing_bytes", to204B(0), Append(v204, fuzz::Noise(64, 10)));
  Seed("convert", "v204_name_dot_dot", to204B(0), fuzz::Archive204("C:..", text));
  // The stored name begins with a terminal escape sequence that clears the screen. The '[' is no
  // hex digit, so the literal needs no split here.
  Seed("convert", "v204_name_control", to204B(0), fuzz::Archive204("\x1B[2J.TXT", text));
  Seed("convert", "v204_name_is_old", to204B(0), fuzz::Archive204("old.qvp", text));
  Seed("convert", "v204_directory_name", to204B(1), fuzz::Archive204("DIR\\SUB", text));
}

// The library target: archives of every version and bare streams.  The
// choice byte: bits 0-1 pick the password ("", none, "pw", "Kelpie"), bits
// 2-3 the read size of the streaming forms.
void LibrarySeeds(const fuzz::Workspace& ws) {
  const Bytes text = fuzz::WordText(1400, 11);
  const Bytes v204 = fuzz::Archive204("DATA.TXT", text);
  const Bytes revB = Converted(ws, fuzz::Converter::ToVersion204B, v204);
  const Bytes note = Compressed(ws, "NOTE.TXT", text, {"-t", "Kelpie"});
  Seed("library", "v204", 0, v204);
  Seed("library", "v204_named_like_a_signature", 4, fuzz::Archive204("QV2", text));
  Seed("library", "revb_by_qvrev204b", 8, revB);
  // 3 picks "Kelpie", the password the note was packed with, and reads of 1 byte. The 2 of the
  // next seed picks "pw" with the same read size.
  Seed("library", "v206_right_password", 3, note);
  Seed("library", "v206_wrong_password", 2, note);
  // 12 has both read-size bits set, which selects the largest reads, 4096 bytes.
  Seed("library", "v206_empty_file", 12, fuzz::Archive206("EMPTY.DAT", "", {}));
  Seed("library", "stream", 4, fuzz::Pack(engine::Revision::Current, text).stream);
  Seed("library", "v206_cut_in_header", 0, Cut(note, 21));
  // One less than the true size, where the extract seed claims one more, so both directions of
  // disagreement are covered.
  Seed("library", "v206_prefix_disagrees", 3, WithU32(note, 48, static_cast<std::uint32_t>(text.size() - 1)));
  Seed("library", "revb_cut_short", 4, Cut(revB, revB.size() - 3));
  // The prefix of a 2.04 archive lies at offset 17, directly behind its header.
  Seed("library", "v204_huge_claim", 0, WithU32(v204, 17, 0x7FFFFFFF));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qv_make_seeds <corpus folder>\n");
    return 1;
  }
  // This must come before the InFolder guard, or a relative argument would be resolved inside the
  // scratch folder and the corpus deleted with it.
  gCorpus = fs::absolute(argv[1]);
  const fuzz::Workspace workspace;
  // Declared after the workspace, so it is destroyed first: the process leaves work/ before the
  // scratch folder is removed.
  const fuzz::InFolder inside(workspace.Work());
  ExtractSeeds(workspace);
  UnpackSeeds();
  RoundTripSeeds();
  ConvertSeeds(workspace);
  LibrarySeeds(workspace);
  return 0;
}
