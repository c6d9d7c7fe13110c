/* The run-time library code a statically linked program runs, placed
 * together ahead of the rest of its text (the GNU linker's INSERT keeps its
 * default script for everything else).
 *
 * A static program carries some 800 KB of the C and C++ run-times, most of
 * which it never runs: formatted input, wide output, character set
 * conversion, dynamic loading, the demangler, the unwinder.  The few pieces
 * it does run (start-up, the string functions' selectors that start-up
 * calls, malloc, the system calls, local time, number formatting, exit) lie
 * scattered through that text, and the kernel maps a file's pages around
 * each fault 64 KB at a time, so touching a few functions spread over all
 * of it made the whole text resident: QVPack peaked at 976 KiB without
 * doing anything and at 1104 KiB coding.  Gathered here, they fill some
 * 270 KB; with the programs' own code, which the link places right after
 * them, a run touches about seven 64 KB windows instead of thirteen.
 *
 * The list names objects of Debian 12's glibc 2.36, libstdc++ and libgcc:
 * those whose code ran in QVPack's runs (compress, extract, with password
 * and path, usage text, a missing archive) under callgrind and, for what
 * callgrind does not see (the kernel's vDSO set-up, the string functions a
 * processor with AVX-512 gets), in page-fault records of the same runs.
 * A name that matches nothing (another library version) changes nothing
 * but the figure; tests/pack/memory_bound_test.cpp keeps the figure.  The
 * order of the names does not matter, only that they are here. */
SECTIONS
{
  .text.hot :
  {
    /* Start-up and exit. */
    *libc.a:libc-start.o(.text .text.*) *libc.a:libc-tls.o(.text .text.*) *libc.a:libc_early_init.o(.text .text.*)
    *libc.a:init-first.o(.text .text.*) *libc.a:init-misc.o(.text .text.*) *libc.a:dl-support.o(.text .text.*)
    *libc.a:dl-tunables.o(.text .text.*) *libc.a:dl-early_allocate.o(.text .text.*) *libc.a:dl-find_object.o(.text .text.*)
    *libc.a:dl-debug.o(.text .text.*) *libc.a:dl-load.o(.text .text.*) *libc.a:dl-lookup.o(.text .text.*)
    *libc.a:dl-object.o(.text .text.*) *libc.a:dl-origin.o(.text .text.*) *libc.a:dl-reloc.o(.text .text.*)
    *libc.a:dl-setup_hash.o(.text .text.*) *libc.a:dl-tls.o(.text .text.*) *libc.a:dl-tls_init_tp.o(.text .text.*)
    *libc.a:elision-conf.o(.text .text.*) *libc.a:pthread_mutex_conf.o(.text .text.*) *libc.a:ctype-info.o(.text .text.*)
    *libc.a:errno-loc.o(.text .text.*) *libc.a:getrandom.o(.text .text.*) *libc.a:getenv.o(.text .text.*)
    *libc.a:getrlimit64.o(.text .text.*) *libc.a:mprotect.o(.text .text.*) *libc.a:setjmp.o(.text .text.*)
    *libc.a:bsd-_setjmp.o(.text .text.*) *libc.a:sigjmp.o(.text .text.*) *libc.a:alloca_cutoff.o(.text .text.*)
    *libc.a:libc-cleanup.o(.text .text.*) *libc.a:cxa_atexit.o(.text .text.*) *libc.a:exit.o(.text .text.*)
    *libc.a:_exit.o(.text .text.*)
    *libgcc_eh.a:unwind-dw2-fde-dip.o(.text .text.*)

    /* Memory. */
    *libc.a:malloc.o(.text .text.*) *libc.a:brk.o(.text .text.*) *libc.a:sbrk.o(.text .text.*)
    *libc.a:pthread_mutex_lock.o(.text .text.*) *libc.a:pthread_mutex_unlock.o(.text .text.*)
    *libstdc??.a:new_op.o(.text .text.*) *libstdc??.a:del_op.o(.text .text.*) *libstdc??.a:del_ops.o(.text .text.*)
    *libstdc??.a:guard.o(.text .text.*) *libstdc??.a:eh_alloc.o(.text .text.*)

    /* The string functions: every selector runs at start-up; the ones the
     * programs call also bring the versions today's processors select. */
    *libc.a:memchr.o(.text .text.*) *libc.a:memcmp.o(.text .text.*) *libc.a:memcpy.o(.text .text.*)
    *libc.a:memmove.o(.text .text.*) *libc.a:mempcpy.o(.text .text.*) *libc.a:memset.o(.text .text.*)
    *libc.a:rawmemchr.o(.text .text.*) *libc.a:stpcpy.o(.text .text.*) *libc.a:strcasecmp_l.o(.text .text.*)
    *libc.a:strchr.o(.text .text.*) *libc.a:strchrnul.o(.text .text.*) *libc.a:strcmp.o(.text .text.*)
    *libc.a:strcpy.o(.text .text.*) *libc.a:strcspn.o(.text .text.*) *libc.a:strdup.o(.text .text.*)
    *libc.a:strlen.o(.text .text.*) *libc.a:strncase_l.o(.text .text.*) *libc.a:strncmp.o(.text .text.*)
    *libc.a:strnlen.o(.text .text.*) *libc.a:strrchr.o(.text .text.*) *libc.a:strsep.o(.text .text.*)
    *libc.a:strspn.o(.text .text.*) *libc.a:strstr.o(.text .text.*) *libc.a:wcslen.o(.text .text.*)
    *libc.a:wcsnlen.o(.text .text.*) *libc.a:wmemchr.o(.text .text.*) *libc.a:wmemset.o(.text .text.*)
    *libc.a:memchr-avx*.o(.text .text.*) *libc.a:memchr-evex*.o(.text .text.*)
    *libc.a:memcmp-avx*.o(.text .text.*) *libc.a:memcmp-evex*.o(.text .text.*)
    *libc.a:memmove-avx*.o(.text .text.*) *libc.a:memmove-evex*.o(.text .text.*)
    *libc.a:memset-avx*.o(.text .text.*) *libc.a:memset-evex*.o(.text .text.*)
    *libc.a:strchr-avx*.o(.text .text.*) *libc.a:strchr-evex*.o(.text .text.*)
    *libc.a:strchrnul-avx*.o(.text .text.*) *libc.a:strchrnul-evex*.o(.text .text.*)
    *libc.a:strcmp-avx*.o(.text .text.*) *libc.a:strcmp-evex*.o(.text .text.*)
    *libc.a:strlen-avx*.o(.text .text.*) *libc.a:strlen-evex*.o(.text .text.*)
    *libc.a:strncmp-avx*.o(.text .text.*) *libc.a:strncmp-evex*.o(.text .text.*)
    *libc.a:strrchr-avx*.o(.text .text.*) *libc.a:strrchr-evex*.o(.text .text.*)
    *libc.a:strstr-avx*.o(.text .text.*) *libc.a:strstr-sse2-unaligned.o(.text .text.*)
    *libc.a:strcspn-sse4.o(.text .text.*) *libc.a:strspn-sse4.o(.text .text.*)

    /* Files, the terminal test and signals. */
    *libc.a:open64.o(.text .text.*) *libc.a:open64_nocancel.o(.text .text.*) *libc.a:read.o(.text .text.*)
    *libc.a:read_nocancel.o(.text .text.*) *libc.a:write.o(.text .text.*) *libc.a:close.o(.text .text.*)
    *libc.a:close_nocancel.o(.text .text.*) *libc.a:lseek64.o(.text .text.*) *libc.a:fstat64.o(.text .text.*)
    *libc.a:fstatat64.o(.text .text.*) *libc.a:stat64.o(.text .text.*) *libc.a:lstat64.o(.text .text.*)
    *libc.a:fcntl64.o(.text .text.*) *libc.a:fcntl_nocancel.o(.text .text.*) *libc.a:fchmod.o(.text .text.*)
    *libc.a:futimens.o(.text .text.*) *libc.a:utimensat.o(.text .text.*) *libc.a:umask.o(.text .text.*)
    *libc.a:fsync.o(.text .text.*) *libc.a:sync_file_range.o(.text .text.*) *libc.a:rename.o(.text .text.*)
    *libc.a:mkstemp.o(.text .text.*) *libc.a:tempname.o(.text .text.*) *libc.a:opendir.o(.text .text.*)
    *libc.a:readdir64.o(.text .text.*) *libc.a:closedir.o(.text .text.*) *libc.a:getdents64.o(.text .text.*)
    *libc.a:isatty.o(.text .text.*) *libc.a:tcgetattr.o(.text .text.*) *libc.a:clock_gettime.o(.text .text.*)
    *libc.a:sigaction.o(.text .text.*) *libc.a:libc_sigaction.o(.text .text.*) *libc.a:sigempty.o(.text .text.*)
    *libc.a:sigaddset.o(.text .text.*) *libc.a:pthread_sigmask.o(.text .text.*)

    /* Local time: the zone file is read through stdio and its rule parsed
     * by sscanf. */
    *libc.a:localtime.o(.text .text.*) *libc.a:mktime.o(.text .text.*) *libc.a:offtime.o(.text .text.*)
    *libc.a:tzset.o(.text .text.*) *libc.a:tzfile.o(.text .text.*) *libc.a:alloc_buffer_alloc_array.o(.text .text.*)
    *libc.a:iofopen.o(.text .text.*) *libc.a:iofread_u.o(.text .text.*) *libc.a:iofclose.o(.text .text.*)
    *libc.a:fseek.o(.text .text.*) *libc.a:ftello.o(.text .text.*) *libc.a:ioseekoff.o(.text .text.*)
    *libc.a:fileno.o(.text .text.*) *libc.a:fileops.o(.text .text.*) *libc.a:genops.o(.text .text.*)
    *libc.a:filedoalloc.o(.text .text.*) *libc.a:strops.o(.text .text.*) *libc.a:vfscanf-internal.o(.text .text.*)

    /* Numbers in the progress and closing lines. */
    *libc.a:snprintf.o(.text .text.*) *libc.a:vsnprintf.o(.text .text.*) *libc.a:vfprintf-internal.o(.text .text.*)
    *libc.a:vfwprintf-internal.o(.text .text.*) *libc.a:printf-parsemb.o(.text .text.*)
    *libc.a:printf-parsewc.o(.text .text.*) *libc.a:printf_fp.o(.text .text.*) *libc.a:dbl2mpn.o(.text .text.*)
    *libc.a:divrem.o(.text .text.*) *libc.a:mul_1.o(.text .text.*) *libc.a:lshift.o(.text .text.*)
    *libc.a:rshift.o(.text .text.*) *libc.a:cmp.o(.text .text.*)
  }
}
INSERT BEFORE .text;
