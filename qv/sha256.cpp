// SHA-256 as FIPS 180-4 gives it (see sha256.h): 64-byte blocks, each
// compressed into eight 32-bit words by 64 rounds over a message schedule.
#include "qv/sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qv::fixity {
namespace {

// Both round functions index this table by round number, and the SHA instruction path loads four
// neighbours at a time from 4 * step, so the entries must stay contiguous and in round order.
constexpr std::array<std::uint32_t, 64> kRoundConstants = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr std::array<std::uint32_t, 8> kInitialState = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// `n` must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined for a
// 32-bit value. The callers pass constants from 2 to 25.
constexpr std::uint32_t Rotr(std::uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

// Each of the first three bytes is widened before its shift, since a plain byte would be promoted
// to a signed int and `<< 24` could reach the sign bit. Bytes 61 62 63 80 (hex) give 0x61626380 on
// any host byte order.
std::uint32_t BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The 64 rounds of FIPS 180-4 over `count` blocks.
void CompressPortable(std::uint32_t* state, const std::uint8_t* blocks, std::size_t count) {
  for (; count > 0; --count, blocks += 64) {
    std::array<std::uint32_t, 64> w;
    for (std::size_t i = 0; i < 16; ++i) w[i] = BigEndian32(blocks + 4 * i);
    // Each later word depends on the words 16, 15, 7 and 2 places back, so the schedule has to be
    // filled in ascending order; w[16] comes from w[0], w[1], w[9] and w[14].
    for (std::size_t i = 16; i < 64; ++i) {
      const std::uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (std::size_t i = 0; i < 64; ++i) {
      const std::uint32_t t1 =
          h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRoundConstants[i] + w[i];
      const std::uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The variables move down one place from the last to the first, so each is read before it is
      // overwritten; `e` must take the old `d` before `d` becomes `c`.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    // The block's result is added to the state it started from, modulo 2^32, and the next block
    // starts from that sum; blocks therefore cannot be reordered or compressed independently.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define QV_SHA_EXTENSIONS 1

// The same rounds on the SHA instructions: the state lives in two
// registers as (a, b, e, f) and (c, d, g, h), each instruction does two
// rounds, and the schedule is four words per step.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressWithShaExtensions(std::uint32_t* state,
                                                                           const std::uint8_t* blocks,
                                                                           std::size_t count) {
  // Reverses the bytes inside each 32-bit lane, doing for four words at once what BigEndian32 does
  // for one.
  const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
  // Register names list the lanes from high to low: state[0], which is `a`, loads into the lowest
  // lane, hence `dcba`. The four shuffles below regroup the words into the pairing the round
  // instruction demands.
  __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state));
  __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4));
  const __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
  const __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
  __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
  __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
  for (; count > 0; --count, blocks += 64) {
    const __m128i abefBefore = abef;
    const __m128i cdghBefore = cdgh;
    __m128i words[4];
#pragma GCC unroll 16
    for (int step = 0; step < 16; ++step) {
      // `words` is a ring of the last 16 schedule words. From step 4 on, `now` still holds the
      // four words from 16 places back, which are used up and replaced in place.
      __m128i& now = words[step % 4];
      if (step < 4) {
        now = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * step)), byteSwap);
      } else {
        const __m128i& last = words[(step + 3) % 4];
        // Joins two neighbouring vectors and drops the lowest word, giving the words 7 places
        // back: at step 4, w[9] to w[12] for the new w[16] to w[19].
        const __m128i sevenBack = _mm_alignr_epi8(last, words[(step + 2) % 4], 4);
        // The first instruction adds the s0 terms to the words 16 back; the last adds the s1
        // terms, feeding the new w[16] and w[17] into w[18] and w[19] itself.
        now = _mm_sha256msg2_epu32(_mm_add_epi32(_mm_sha256msg1_epu32(now, words[(step + 1) % 4]), sevenBack), last);
      }
      __m128i keyed =
          _mm_add_epi32(now, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kRoundConstants.data() + 4 * step)));
      // Two rounds yield a new (a, b, e, f), while the old one becomes (c, d, g, h). The result
      // therefore goes into `cdgh`, and the second call, swapping the roles again, makes both
      // names right.
      cdgh = _mm_sha256rnds2_epu32(cdgh, abef, keyed);
      // The round instruction reads only the two low lanes, so the upper two keyed words are moved
      // down for the second pair of rounds.
      keyed = _mm_shuffle_epi32(keyed, 0x0E);
      abef = _mm_sha256rnds2_epu32(abef, cdgh, keyed);
    }
    abef = _mm_add_epi32(abef, abefBefore);
    cdgh = _mm_add_epi32(cdgh, cdghBefore);
  }
  // Undoes the regrouping done before the loop, so the state in memory has the same word order as
  // CompressPortable leaves.
  const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
  const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
  dcba = _mm_blend_epi16(feba, dchg, 0xF0);
  hgfe = _mm_alignr_epi8(dchg, feba, 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), dcba);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), hgfe);
}

// All the instruction sets named in the target attribute above must be present, not just SHA, or
// the function could hit an illegal instruction. A CPUID leaf the processor lacks counts as no
// support.
bool HasShaExtensions() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) return false;
  const bool ssse3AndSse41 = (ecx & (1u << 9)) != 0 && (ecx & (1u << 19)) != 0;
  if (!ssse3AndSse41 || __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx) == 0) return false;
  return (ebx & (1u << 29)) != 0;
}
#endif

}  // namespace

Sha256::Sha256(Rounds rounds) : compress_(&CompressPortable), state_(kInitialState) {
#ifdef QV_SHA_EXTENSIONS
  // Asked once per process and shared by all later objects; initialising a local static is
  // thread-safe.
  static const bool hasShaExtensions = HasShaExtensions();
  if (rounds == Rounds::Best && hasShaExtensions) compress_ = &CompressWithShaExtensions;
#else
  (void)rounds;
#endif
}

// On return fewer than 64 bytes are pending. With 10 pending and 200 more, 54 complete the held
// block, two whole blocks are compressed straight from the caller's memory, and 18 are kept.
void Sha256::Update(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  totalBytes_ += size;
  if (pendingSize_ > 0) {
    const std::size_t taken = std::min(size, pending_.size() - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, bytes, taken);
    pendingSize_ += taken;
    bytes += taken;
    size -= taken;
    // Without this return, the code at the end would reset pendingSize_ and lose a block still
    // being gathered.
    if (pendingSize_ < pending_.size()) return;
    compress_(state_.data(), pending_.data(), 1);
    pendingSize_ = 0;
  }
  const std::size_t blocks = size / 64;
  if (blocks > 0) compress_(state_.data(), bytes, blocks);
  bytes += 64 * blocks;
  size -= 64 * blocks;
  std::memcpy(pending_.data(), bytes, size);
  pendingSize_ = size;
}

std::string Sha256::HexDigest() {
  // The padding: a one bit, zeros up to 56 bytes of a block, the length in
  // bits as a 64-bit big-endian number.
  const std::uint64_t bits = totalBytes_ * 8;
  // The bit count was taken first because Update also counts the padding bytes.
  const std::uint8_t one = 0x80;
  Update(&one, 1);
  const std::uint8_t zeros[64] = {};
  // If the 0x80 byte leaves no room for the length, the zeros run on into another block. A 3-byte
  // message has 4 pending and gets 52 zeros; a 60-byte one has 61 and gets 59.
  Update(zeros, (pendingSize_ <= 56 ? 56 : 120) - pendingSize_);
  std::uint8_t length[8];
  for (int i = 0; i < 8; ++i) length[i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  // These eight bytes complete the last block, so Update compresses it and state_ holds the
  // digest.
  Update(length, sizeof length);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(64);
  for (const std::uint32_t word : state_) {
    for (int shift = 28; shift >= 0; shift -= 4) hex.push_back(kHex[(word >> shift) & 0xF]);
  }
  return hex;
}

}  // namespace qv::fixity
