/*
 * libqv: the QV archive engine as a C library.
 *
 * A QV archive (".QVP") holds exactly one compressed file behind a header of
 * one of three versions: 2.04 (17 bytes, no signature), 2.04 Rev B (20 bytes,
 * signature "QV") and 2.06 (48 bytes, signature "QV2", scrambled name and
 * optional password, attribute word, DOS date and time).  Behind every header
 * lies the same coded stream: a 4-byte little-endian signed length of the
 * stored file, then the bits of an LZSS coder (4096-byte ring, matches of 3
 * to 60 bytes) whose literals and lengths go through an adaptive Huffman
 * code.  Everything this library writes is byte for byte what the QVPack,
 * QVRev206 and QVRev204B programs write for the same input and fields.
 *
 * Conventions:
 *  - Every function returns a qv_result; QV_OK is 0.  Output parameters are
 *    written only as documented; on a failure *out_size is 0 where there is
 *    one, except after QV_DAMAGED from an unpack or an extract (salvage,
 *    below).
 *  - Salvage: damaged coded data are found while they are decoded, and
 *    everything decoded until then is kept.  On QV_DAMAGED qv_unpack,
 *    qv_unpack_detail and qv_archive_extract leave in `out` the bytes that
 *    decoded before the damage was found and say how many in *out_size; the
 *    streaming forms have given the same bytes to s->write and counted them
 *    in s->bytes_out.  For an archive cut short (the common damage: a
 *    truncated copy) that is exactly the start of the stored file.  The
 *    format holds no checksum, so for damage other than a cut the last bytes
 *    before the point of detection may already be wrong.
 *  - No global state: any number of threads may call any function at once,
 *    on different arguments.  The library never prints and starts threads
 *    only where a call asks for them (threads > 1).  It reads the
 *    environment only as the C library's local time does (TZ, for
 *    qv_archive_info.mtime).
 *  - Each call that codes a stream allocates its working state (about
 *    35 KB) when it starts and frees it when it returns: QV_NO_MEMORY when
 *    that fails.  Nothing else is allocated while a stream is coded (the
 *    streaming forms keep their two 10 KB blocks on the stack).  A pack on
 *    more than one thread also allocates its block buffers (some 5.5 MiB)
 *    and starts its workers before it codes.
 *  - Sizes: a stored file is at most 2 GiB - 1 bytes (QV_MAX_ORIGINAL_SIZE);
 *    anything larger is QV_TOO_LARGE.
 *  - Names are CP437 bytes, as the archives hold them; qv_archive_info also
 *    gives a UTF-8 form for display.
 *  - The 2.06 password is a guard for extraction, not encryption: it is
 *    stored reversibly scrambled and the coded data are the same with or
 *    without it.
 */
#ifndef QV_H
#define QV_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) || defined(__clang__)
#define QV_API __attribute__((visibility("default")))
#else
#define QV_API
#endif

/* ----- results ---------------------------------------------------------- */

typedef enum qv_result {
  QV_OK = 0,
  QV_DAMAGED = 1,          /* coded data damaged: see qv_damage */
  QV_NOT_ARCHIVE = 2,      /* none of the three archive versions */
  QV_PASSWORD = 3,         /* a protected archive: password missing or wrong */
  QV_TOO_LARGE = 4,        /* a stored file of 2 GiB or more */
  QV_BUFFER_TOO_SMALL = 5, /* out_capacity cannot hold the result */
  QV_BAD_ARGUMENT = 6,     /* a null pointer, an unknown version, a bad name */
  QV_IO = 7,               /* a read or write callback failed, or the input
                              did not deliver the announced size */
  QV_NO_MEMORY = 8         /* the working state could not be allocated */
} qv_result;

/* What is wrong with damaged coded data (qv_stream.damage,
   qv_archive_info.damage). */
typedef enum qv_damage {
  QV_DAMAGE_NONE = 0,
  QV_DAMAGE_CUT_SHORT = 1,       /* the stream ends before the stored file */
  QV_DAMAGE_MATCH_PAST_SIZE = 2, /* a match runs past the size prefix */
  QV_DAMAGE_BAD_PREFIX = 3,      /* the size prefix is incomplete or negative */
  QV_DAMAGE_PREFIX_MISMATCH = 4  /* the size prefix disagrees with the header */
} qv_damage;

/* A short English text for a result ("damaged data", ...); never NULL. */
QV_API const char *qv_result_string(qv_result result);
/* A short English text for a damage ("cut short", "match past the size",
   "bad size prefix", "size prefix disagrees with the header"); never NULL. */
QV_API const char *qv_damage_string(qv_damage damage);
/* The library's version, "MAJOR.MINOR.PATCH". */
QV_API const char *qv_version_string(void);

#define QV_MAX_ORIGINAL_SIZE 2147483647

/* ----- coded streams in memory ------------------------------------------ */

/* The largest coded stream of `size` input bytes, size prefix included: a
   guarantee for any input, worked out from the code (no symbol code is
   longer than 21 bits, so no byte costs more), hence about 2.6 times
   `size`; real data code far shorter.  0 when `size` is above
   QV_MAX_ORIGINAL_SIZE. */
QV_API size_t qv_pack_bound(size_t size);

/* Codes `in` into `out`: the 4-byte size prefix, then the bits.  Exactly the
   stream QVPack writes behind its header.  `in` may be NULL when in_size is
   0.  A buffer too small for the stream is QV_BUFFER_TOO_SMALL (nothing is
   written past out_capacity).  threads: 0 or 1 codes on the calling
   thread; more runs the match finder on that many worker threads while the
   calling thread codes (negative: QV_BAD_ARGUMENT).  The stream is the same
   for any count; when the block buffers cannot be allocated or a worker
   cannot be started, the call codes with fewer threads, same bytes. */
QV_API qv_result qv_pack(const void *in, size_t in_size, void *out, size_t out_capacity, size_t *out_size);
QV_API qv_result qv_pack_threads(const void *in, size_t in_size, void *out, size_t out_capacity, size_t *out_size,
                                 int threads);

/* The thread count that spends every core of this machine on one pack, for
   qv_pack_threads and qv_stream.threads: one finder thread per core but
   one, which the calling thread codes on (on two cores or fewer, one per
   core: a finder thread beside the coder still beats none).  One thread
   more than there are cores gets parked by the scheduler for milliseconds
   at a time, and the whole pack waits whenever that thread is the slowest
   finder or the coder.  At least 1; 1 when the core count is unknown. */
QV_API int qv_threads_every_core(void);

/* Expands a coded stream.  The size prefix says how many bytes result; bytes
   after the stream's end are ignored.  Damaged data are QV_DAMAGED (never
   garbage reported as QV_OK); `damage` (may be NULL) tells what is wrong,
   and *out_size counts the bytes decoded before it was found (salvage,
   above).
   A prefix larger than out_capacity is QV_BUFFER_TOO_SMALL before anything
   is decoded. */
QV_API qv_result qv_unpack(const void *in, size_t in_size, void *out, size_t out_capacity, size_t *out_size);
QV_API qv_result qv_unpack_detail(const void *in, size_t in_size, void *out, size_t out_capacity, size_t *out_size,
                                  qv_damage *damage);

/* ----- coded streams through callbacks ------------------------------------ */

/* Reads up to `capacity` bytes into `buffer`: returns the count, 0 at the end
   of the input, a negative value on an error. */
typedef ptrdiff_t (*qv_read_fn)(void *user, void *buffer, size_t capacity);
/* Writes all `size` bytes: returns 0, or nonzero on an error. */
typedef int (*qv_write_fn)(void *user, const void *data, size_t size);
/* Progress: `done` of `total` input bytes (pack) or output bytes (unpack);
   called at most once per 64 KiB and once at the end. */
typedef void (*qv_progress_fn)(void *user, uint64_t done, uint64_t total);

typedef struct qv_stream {
  /* set by the caller */
  qv_read_fn read;         /* required */
  qv_write_fn write;       /* required (unpack: may be NULL to test only) */
  qv_progress_fn progress; /* optional */
  void *user;              /* passed to the three callbacks */
  int threads;             /* pack: as for qv_pack_threads; unpack: unused */
  /* set by the call */
  uint64_t bytes_in;   /* bytes taken from read */
  uint64_t bytes_out;  /* bytes given to write */
  qv_damage damage;    /* after QV_DAMAGED */
  uint64_t bytes_used; /* unpack, on QV_OK: the input up to and with the
                          byte that holds the stream's last bit (for the
                          archive forms counted from the archive's first
                          byte); bytes after it are not part of the
                          stream, though read may have delivered some */
} qv_stream;

/* Packs exactly `size` bytes read through s->read into a coded stream given
   to s->write.  An input that ends before `size` bytes or delivers more is
   QV_IO (the stream would not hold the file that was announced). */
QV_API qv_result qv_pack_stream(qv_stream *s, uint64_t size);
/* Unpacks one coded stream read through s->read, giving the bytes to
   s->write (or only checking them when write is NULL).  Reads in blocks of
   10 KB, so it may take bytes beyond the stream's end from s->read.  On
   QV_DAMAGED the bytes decoded before the damage was found have been
   written, s->bytes_out of them. */
QV_API qv_result qv_unpack_stream(qv_stream *s);

/* ----- archives ------------------------------------------------------------ */

enum { QV_V204 = 1, QV_V204B = 2, QV_V206 = 3 };

/* How sure qv_probe is of `version`. */
enum {
  QV_SURE = 2,  /* the version's signature */
  QV_LIKELY = 1 /* 2.04, which has no signature: judged from the archive's
                   own consistency (a plausible stored name, a size prefix
                   that fits the coded bytes) */
};

typedef struct qv_archive_info {
  int version;           /* QV_V204, QV_V204B or QV_V206 */
  int confidence;        /* QV_SURE or QV_LIKELY */
  char name[13];         /* stored name, CP437 bytes, NUL-terminated */
  char name_utf8[40];    /* the same in UTF-8, NUL-terminated */
  uint8_t name_size;     /* the stored name's length, 0 to 12 bytes, NUL
                            bytes counted: a header's name may hold a NUL
                            (only 2.04 judges its name), and name and
                            name_utf8 end at the first, so a name_size above
                            strlen(name) says the stored name is longer than
                            they show.  name[0] to name[name_size - 1] is the
                            whole stored name, to judge with
                            qv_restored_name(name, name_size, ...).  It lies
                            where the struct had padding: the struct's size
                            and the other fields' offsets are unchanged. */
  int is_protected;      /* 2.06 with a password */
  int32_t original_size; /* the header's size of the stored file (2.04:
                            the stream's size prefix) */
  uint16_t attributes;   /* 2.06 attribute word (1 read-only, 32 archive);
                            0 for older versions */
  uint32_t dos_datetime; /* 2.06 TimeStamp word: DOS time in bits 0..15,
                            DOS date in bits 16..31; 0 where none */
  time_t mtime;          /* dos_datetime as local time; (time_t)-1 where
                            none or not a valid date and time */
  size_t header_size;    /* 17, 20 or 48 */
  uint64_t coded_size;   /* archive bytes behind the header (size prefix
                            and bits) */
  qv_damage damage;      /* qv_probe: the damage the head already shows
                            (see qv_probe); qv_archive_extract: what it
                            found on QV_DAMAGED (on QV_PASSWORD, what the
                            head shows) */
} qv_archive_info;

/* The bytes qv_probe_head needs: the largest header and the size prefix. */
#define QV_PROBE_HEAD_SIZE 52

/* Which version `archive` is, and its fields.  `size` is the whole archive.
   Reads the header and the size prefix only.  Not an archive of any version:
   QV_NOT_ARCHIVE, with *info all zero.  The rules, in this order:
    - 2.06 (QV_SURE): the signature and a header QVPack -e accepts (a stored
      name above a blank), with any original_size of 0 or more.
    - 2.04 Rev B (QV_SURE): the signature, the whole 20-byte header and an
      original_size of 0 or more.
    - 2.04 (QV_LIKELY): a plausible stored name and a fitting size prefix.
   A signature decides: the stored name of a 2.06 or Rev B archive is not
   judged here (qv_restored_name judges it before a file is restored under
   it), nor is its stream; what the head shows of the stream's damage is in
   info->damage, the result being QV_OK all the same: QV_DAMAGE_BAD_PREFIX
   for a size prefix that is incomplete or negative,
   QV_DAMAGE_PREFIX_MISMATCH for one that disagrees with original_size, and
   QV_DAMAGE_CUT_SHORT for fewer coded bytes than the shortest coding of
   original_size bytes can have (so an archive cut short is known without
   decoding; a shorter cut shows only to qv_archive_extract).
   A plausible 2.04 name is one qv_restored_name keeps (QV_NAME_KEPT); a
   prefix fits when it is 0 or more and the coded bytes are no fewer than
   the shortest and no more than the longest coding of that many bytes.
   A 2.04 archive whose stored name is "QV" or "QV2" starts like a Rev B or
   a 2.06 header, and is still read as 2.04: read as 2.06 its name length is
   the byte after its name, which is 0, so that reading fails, and a Rev B
   signature gives way to a 2.04 reading that fits.  A 2.04 reading of a
   file that carries a signature needs the room past its name zero (so a
   2.06 or Rev B header is not taken for 2.04). */
QV_API qv_result qv_probe(const void *archive, size_t size, qv_archive_info *info);
/* The same from the first `head_size` bytes of an archive whose whole length
   is `archive_size` (a listing reads a few bytes of each file, not all).
   The head must hold at least QV_PROBE_HEAD_SIZE bytes, or the whole
   archive when it is shorter; otherwise QV_BAD_ARGUMENT. */
QV_API qv_result qv_probe_head(const void *head, size_t head_size, uint64_t archive_size, qv_archive_info *info);

/* The fields a new archive carries besides its coded stream. */
typedef struct qv_archive_fields {
  const char *name;      /* stored name, CP437, 1 to 12 bytes, no byte below
                            32, no drive or directory part, not a lone
                            blank, "." or "..": a name qv_restored_name
                            keeps (QV_NAME_KEPT) */
  const char *password;  /* 2.06 only: NULL or "" for none; at most the first
                            20 bytes count */
  uint16_t attributes;   /* 2.06 only */
  uint32_t dos_datetime; /* 2.06 only */
} qv_archive_fields;

/* The largest archive of `size` stored bytes in any version (0 when `size`
   is above QV_MAX_ORIGINAL_SIZE). */
QV_API size_t qv_archive_bound(size_t size);

/* A whole archive of `version` around `data`, byte for byte what the programs
   write for the same fields (2.06: QVPack -c; Rev B: QVRev204B; 2.04 with its
   four unread bytes zero).  The name is stored as given (QVPack stores it
   upper-cased: pass it so for the same bytes).  A password with an older
   version is QV_BAD_ARGUMENT; attributes and dos_datetime are then unused.
   Unlike QVPack -c, an archive longer than its stored file is made all the
   same: compare *out_size with `size` to refuse it. */
QV_API qv_result qv_archive_create(int version, const qv_archive_fields *fields, const void *data, size_t size,
                                   void *out, size_t out_capacity, size_t *out_size);

/* The stored file of an archive of any version into `out`; `info` (may be
   NULL) receives the probe's fields.  A protected 2.06 archive needs its
   password (QV_PASSWORD when it is NULL or wrong), judged as QVPack -e judges
   it: the whole word against the stored password; an unprotected archive
   ignores `password`.  Unlike QVPack -e, a 2.06 archive of a 0- or 1-byte
   file is restored (QVPack never keeps such an archive, but other writers
   may).  A size prefix that disagrees with the header's original_size, or
   damaged coded data, is QV_DAMAGED with info->damage set, and *out_size
   the bytes decoded before the damage was found (none when it shows before
   decoding: a bad or disagreeing size prefix); *info holds the probe's
   fields whenever the archive was recognised. */
QV_API qv_result qv_archive_extract(const void *archive, size_t size, const char *password, void *out,
                                    size_t out_capacity, size_t *out_size, qv_archive_info *info);

/* Streaming forms: the archive read through s->read (extract) or written
   through s->write (create).  create packs exactly `size` bytes from s->read
   and writes the header first; extract probes the header, checks the
   password and writes the stored file through s->write (NULL: test only).
   extract reads at most `archive_size` bytes; one that delivers fewer than
   the head (QV_PROBE_HEAD_SIZE bytes, or archive_size) is QV_IO.  On
   QV_DAMAGED, extract has written the bytes decoded before the damage was
   found, s->bytes_out of them, as the in-memory form keeps them. */
QV_API qv_result qv_archive_create_stream(int version, const qv_archive_fields *fields, qv_stream *s, uint64_t size);
QV_API qv_result qv_archive_extract_stream(qv_stream *s, uint64_t archive_size, const char *password,
                                           qv_archive_info *info);
/* Reads an archive as qv_archive_extract_stream does, with the same
   results, info and salvage, but needs no password: a protected archive is
   decoded all the same.  It is for checking an archive (qv -t): the
   password guards restoring the stored file, and the coded data are not
   encrypted, so reading them to test them, or to hash the stored file
   through s->write (NULL: test only), needs none.  Restoring a file is the
   caller's decision and should go through qv_archive_extract_stream. */
QV_API qv_result qv_archive_verify_stream(qv_stream *s, uint64_t archive_size, qv_archive_info *info);

/* ----- headers alone -------------------------------------------------------- */

/* The header size of `version`: 17, 20 or 48; 0 for no version. */
QV_API size_t qv_header_size(int version);

/* Writes only the header of `version` for a stored file of `original_size`
   bytes, byte for byte the header qv_archive_create puts in front of the
   coded stream for the same fields, to out (qv_header_size(version) bytes;
   *out_size says how many).  A caller that copies or codes the stream
   itself writes it right behind.  Fields as for qv_archive_create
   (QV_BAD_ARGUMENT otherwise); an original_size above
   QV_MAX_ORIGINAL_SIZE is QV_TOO_LARGE.  2.04 headers carry no size: it
   is then only checked. */
QV_API qv_result qv_archive_header(int version, const qv_archive_fields *fields, uint64_t original_size, void *out,
                                   size_t out_capacity, size_t *out_size);

/* The upgrade (or any change of version or fields) in memory: a new header
   of `version` from `fields` in front of the coded stream of `archive`,
   byte for byte the stream it had.  The archive is read as
   qv_archive_extract reads it: not an archive is QV_NOT_ARCHIVE; a
   protected one needs its `password` (QV_PASSWORD); the stream is decoded
   to check it (damaged: QV_DAMAGED, with info->damage set) and to find its
   end, and bytes after that end are not carried over.  fields->name may be
   NULL for the archive's own stored name (then it must be one
   qv_archive_create accepts, else QV_BAD_ARGUMENT: so is a name holding a
   NUL, never cut at it); a password only with 2.06.  out_capacity of
   qv_header_size(version) + info.coded_size always suffices
   (QV_BUFFER_TOO_SMALL otherwise); `info` (may be NULL) receives the old
   archive's fields as for qv_archive_extract. */
QV_API qv_result qv_archive_reheader(const void *archive, size_t size, const char *password, int version,
                                     const qv_archive_fields *fields, void *out, size_t out_capacity, size_t *out_size,
                                     qv_archive_info *info);

/* ----- versions, dates and times ------------------------------------------- */

/* "2.04", "2.04B" or "2.06" for QV_V204, QV_V204B, QV_V206 (as qv -l shows
   them); NULL for anything else. */
QV_API const char *qv_version_name(int version);
/* The version a name means: "2.04", "2.04B" (or "2.04b") and "2.06"; 0 for
   any other text or NULL. */
QV_API int qv_version_from_name(const char *name);

/* The attribute bits qv_archive_info.attributes and qv_archive_fields carry
   (the DOS attribute word). */
enum { QV_ATTR_READ_ONLY = 0x01, QV_ATTR_ARCHIVE = 0x20 };

/* A time as the 2.06 TimeStamp word (DOS time in bits 0..15, DOS date in
   bits 16..31), in local time (TZ), seconds rounded down to even; 0 for a
   time before 1980 or after 2107 (or one the C library cannot convert). */
QV_API uint32_t qv_dos_datetime_from_time(time_t when);
/* A TimeStamp word as a time (local time, as qv_archive_info.mtime):
   (time_t)-1 for 0 or a word that is not a valid date and time (month
   1-12, day within its month, hour 0-23, minute 0-59, seconds 0-58). */
QV_API time_t qv_dos_datetime_to_time(uint32_t dos_datetime);

/* ----- stored names -------------------------------------------------------- */

/* Stored names are at most this many bytes; a buffer of
   QV_NAME_ROOM + 1 bytes holds any of them with its NUL. */
#define QV_NAME_ROOM 12

/* Code page 437 to UTF-8: bytes 128..255 become their CP437 characters,
   bytes 0..127 stay as they are (ASCII and the control codes), except that
   with `glyph_for_del` nonzero byte 127 becomes U+2302, the character CP437
   shows for it (for display; a file name keeps 127).  Every byte has a
   form: at most 3 UTF-8 bytes per byte.  out receives *out_size bytes and a
   NUL behind them (out_capacity must hold both, else QV_BUFFER_TOO_SMALL
   and nothing is written).  `cp437` may be NULL when size is 0. */
QV_API qv_result qv_cp437_to_utf8(const char *cp437, size_t size, int glyph_for_del, char *out, size_t out_capacity,
                                  size_t *out_size);
/* UTF-8 to code page 437: the reverse of qv_cp437_to_utf8 (U+2302 becomes
   127).  A character CP437 cannot hold, and each malformed byte sequence,
   becomes "?"; *replaced (may be NULL) counts them.  One output byte per
   character, so out_capacity of size + 1 always suffices; out receives
   *out_size bytes and a NUL. */
QV_API qv_result qv_utf8_to_cp437(const char *utf8, size_t size, char *out, size_t out_capacity, size_t *out_size,
                                  size_t *replaced);

/* The DOS form of a host file name (one path component, UTF-8), the name
   a new archive stores for it: converted to CP437 as above, a to z upper
   case, at most 8 characters before the last dot and 3 after it (a
   leading dot starts no extension), and "_" for every character a DOS
   name cannot hold (control codes, 127, blanks, dots but the one, and
   " * + , / : ; < = > ? [ \ ] |) or CP437 cannot; "_" for an empty base.
   out (QV_NAME_ROOM + 1 bytes) receives it NUL-terminated, CP437.
   *changed (may be NULL) is nonzero when the DOS form says more than a
   change of letter case of the host name (worth telling the user). */
QV_API qv_result qv_dos_name(const char *utf8_name, size_t size, char out[QV_NAME_ROOM + 1], int *changed);

/* What qv_restored_name makes of a stored name. */
typedef enum qv_name_verdict {
  QV_NAME_KEPT = 0,          /* restored as stored */
  QV_NAME_DIRECTORY_CUT = 1, /* restored without its drive and directory
                                part ("\", ":" or "/" and all before) */
  QV_NAME_TOO_LONG = 2,      /* refused: more than QV_NAME_ROOM bytes */
  QV_NAME_MISSING = 3,       /* refused: empty or a lone blank */
  QV_NAME_CONTROL_CODE = 4,  /* refused: holds a byte below 32 */
  QV_NAME_NO_FILE = 5        /* refused: nothing, "." or ".." is left
                                after the drive and directory part */
} qv_name_verdict;

/* A stored name (CP437, `size` bytes, NUL bytes counted) judged before a
   file is restored under it, as QVPack -e judges it, so a restored file
   never leaves the directory it is restored into: the first refusal that
   applies in the order of the enumeration, else KEPT or DIRECTORY_CUT.
   On those two, out (QV_NAME_ROOM + 1 bytes, may be NULL) receives the
   name to restore under, NUL-terminated; on a refusal it is left empty.
   A NULL `stored` is an empty name (QV_NAME_MISSING), whatever `size`. */
QV_API qv_name_verdict qv_restored_name(const char *stored, size_t size, char out[QV_NAME_ROOM + 1]);
/* Nonzero for the verdicts that refuse a name. */
QV_API int qv_name_refused(qv_name_verdict verdict);
/* A short English text for a verdict ("kept", "drive and directory
   dropped", "longer than 12 bytes", "no name", "control code in the name",
   "names no file"); never NULL. */
QV_API const char *qv_name_verdict_string(qv_name_verdict verdict);

#ifdef __cplusplus
}
#endif

#endif /* QV_H */
