/*
 * qv_roundtrip: packs a file into a version 2.06 archive through libqv,
 * writes the archive, reads it back, probes it and extracts the stored
 * file again, which must equal the original byte for byte.
 *
 *   qv_roundtrip <file> <archive.QVP> [password]
 *
 * Prints the archive's version, stored name and sizes; exit status 0 when
 * the round trip holds, 1 otherwise.  Plain C11 against include/qv.h: the
 * install tests build it against an installed library with pkg-config and
 * with find_package(QV).
 */
#include <qv.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The whole of a file in memory; NULL when it cannot be read. */
static unsigned char *read_file(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  if (file == NULL) return NULL;
  unsigned char *data = NULL;
  size_t used = 0, room = 0;
  for (;;) {
    if (used == room) {
      room = room == 0 ? 65536 : room * 2;
      unsigned char *grown = realloc(data, room);
      if (grown == NULL) break;
      data = grown;
    }
    const size_t n = fread(data + used, 1, room - used, file);
    used += n;
    if (n == 0) break;
  }
  const int failed = ferror(file);
  fclose(file);
  if (failed) {
    free(data);
    return NULL;
  }
  *size = used;
  return data;
}

static int write_file(const char *path, const unsigned char *data, size_t size) {
  FILE *file = fopen(path, "wb");
  if (file == NULL) return -1;
  const size_t written = fwrite(data, 1, size, file);
  return fclose(file) == 0 && written == size ? 0 : -1;
}

/* The stored name: the file's base name, upper-cased as QVPack stores it,
   cut to 12 bytes. */
static void stored_name(const char *path, char name[13]) {
  const char *base = strrchr(path, '/');
  base = base == NULL ? path : base + 1;
  size_t i = 0;
  for (; base[i] != '\0' && i < 12; ++i) {
    const char c = base[i];
    name[i] = c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
  }
  name[i] = '\0';
}

static int fail(const char *what, qv_result result) {
  fprintf(stderr, "qv_roundtrip: %s: %s\n", what, qv_result_string(result));
  return 1;
}

int main(int argc, char **argv) {
  if (argc < 3 || argc > 4) {
    fprintf(stderr, "usage: qv_roundtrip <file> <archive.QVP> [password]\n");
    return 1;
  }
  const char *password = argc == 4 ? argv[3] : NULL;
  size_t size = 0;
  unsigned char *data = read_file(argv[1], &size);
  if (data == NULL) {
    fprintf(stderr, "qv_roundtrip: cannot read %s\n", argv[1]);
    return 1;
  }

  /* Pack: a whole archive in memory, then on disk. */
  char name[13];
  stored_name(argv[1], name);
  const qv_archive_fields fields = {name, password, 32, 0};
  const size_t bound = qv_archive_bound(size);
  unsigned char *archive = malloc(bound > 0 ? bound : 1);
  size_t archive_size = 0;
  qv_result result =
      archive == NULL ? QV_NO_MEMORY : qv_archive_create(QV_V206, &fields, data, size, archive, bound, &archive_size);
  if (result != QV_OK) return fail("create", result);
  if (write_file(argv[2], archive, archive_size) != 0) {
    fprintf(stderr, "qv_roundtrip: cannot write %s\n", argv[2]);
    return 1;
  }
  free(archive);

  /* Probe and extract what is on disk. */
  archive = read_file(argv[2], &archive_size);
  if (archive == NULL) return fail("read back", QV_IO);
  qv_archive_info info;
  result = qv_probe(archive, archive_size, &info);
  if (result != QV_OK) return fail("probe", result);
  printf("%s: version %s, stored name %s, %ld bytes packed into %lu\n", argv[2],
         info.version == QV_V206    ? "2.06"
         : info.version == QV_V204B ? "2.04 Rev B"
                                    : "2.04",
         info.name_utf8, (long)info.original_size, (unsigned long)archive_size);

  unsigned char *restored = malloc(size > 0 ? size : 1);
  size_t restored_size = 0;
  result = restored == NULL
               ? QV_NO_MEMORY
               : qv_archive_extract(archive, archive_size, password, restored, size, &restored_size, &info);
  if (result != QV_OK) return fail("extract", result);
  if (restored_size != size || memcmp(restored, data, size) != 0) {
    fprintf(stderr, "qv_roundtrip: the extracted file differs from %s\n", argv[1]);
    return 1;
  }
  printf("extracted %lu bytes, identical (libqv %s)\n", (unsigned long)restored_size, qv_version_string());
  free(restored);
  free(archive);
  free(data);
  return 0;
}
