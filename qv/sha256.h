// SHA-256 (FIPS 180-4) of a stored file, for fixity: qv records it so that
// a repository can check later that a restored file is the one it
// inventoried (`sha256sum -c`).  The format itself holds no checksum.
//
// Fed block by block as the bytes pass between the library and the file
// (one Update per block the library reads or writes), it costs one pass
// over data that are in cache already.  Where the processor has the SHA
// instructions (x86-64 with SHA-NI, chosen once at run time) a block costs
// a few dozen instructions; elsewhere the plain rounds run, a whole run of
// blocks per call so the state stays in registers.  Written here rather than taken
// from a crypto library so that every build of qv, the Windows one
// included, has it with nothing more to install.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::fixity {

class Sha256 {
 public:
  // Best: the processor's SHA instructions when it has them.  Portable:
  // always the plain rounds (how tests check both give the same digests).
  enum class Rounds { Best, Portable };

  explicit Sha256(Rounds rounds = Rounds::Best);
  void Update(const void* data, std::size_t size);
  // The digest as 64 lower-case hex digits; the object is spent after it.
  std::string HexDigest();

 private:
  using CompressBlocks = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count);

  CompressBlocks compress_;
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> pending_{};
  std::size_t pendingSize_ = 0;
  std::uint64_t totalBytes_ = 0;
};

}  // namespace qv::fixity
