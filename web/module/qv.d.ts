// Types of qv.mjs: QV archives (versions 2.04, 2.04 Rev B, 2.06) read and
// written by libqv compiled to WebAssembly.

export type QvVersion = "2.04" | "2.04B" | "2.06";

export type QvErrorCode =
  | "damaged"
  | "not-an-archive"
  | "password"
  | "too-large"
  | "bad-argument"
  | "no-memory"
  | "internal";

/** Thrown by every call that fails. */
export class QvError extends Error {
  readonly name: "QvError";
  readonly code: QvErrorCode;
  /** What exactly: the damage ("cut short", "match past the size", ...) or the library's text. */
  readonly detail: string;
  /** The archive's fields when it was recognised before the failure (damaged, password). */
  readonly info?: QvArchiveInfo;
  /** extract of a damaged archive: the bytes decoded before the damage was found (for a cut copy, the start of the file). */
  readonly salvaged?: Uint8Array;
}

export interface QvArchiveInfo {
  version: QvVersion;
  /** The stored name as text (code page 437 read as Unicode). */
  name: string;
  /** The stored name's bytes as the archive holds them (code page 437), every
   *  one: a header's name may hold a NUL, where `name` ends. */
  rawName: Uint8Array;
  protected: boolean;
  originalSize: number;
  /** Archive bytes behind the header: the size prefix and the coded bits. */
  codedSize: number;
  headerSize: 17 | 20 | 48;
  /** The 2.06 attribute word (1 read-only, 0x20 archive); 0 for older versions. */
  attributes: number;
  /** The 2.06 TimeStamp word (DOS time in bits 0..15, date in 16..31); 0 where none. */
  dosDateTime: number;
  /** dosDateTime as local time; null where none or not a valid date. */
  date: Date | null;
  /** "sure": the version's signature; "likely": 2.04, judged from its fields. */
  confidence: "sure" | "likely";
}

export interface QvProgress {
  /** Bytes done: input bytes (create) or output bytes (extract, test). */
  done: number;
  total: number;
}

export interface QvCallOptions {
  onProgress?: (progress: QvProgress) => void;
  /** QvWorker only: move the input's buffer to the worker instead of copying it (it is then unusable here). */
  transfer?: boolean;
}

export interface QvCreateOptions extends QvCallOptions {
  /** A host file name (a string: its DOS form is stored) or the stored bytes themselves (CP437). */
  name: string | Uint8Array;
  /** Default "2.06"; "2.04b" is taken as "2.04B". */
  version?: QvVersion | "2.04b";
  /** 2.06 only; at most 20 characters count.  A guard, not encryption. */
  password?: string | Uint8Array;
  /** 2.06 only; default 0x20 (archive), 0x21 read-only. */
  attributes?: number;
  /** 2.06 only; default now, in local time. */
  dosDateTime?: number;
}

export interface QvReheaderOptions {
  /** QvWorker only: move the input's buffer to the worker instead of copying it. */
  transfer?: boolean;
  /** The password of a protected archive; a new 2.06 header keeps it. */
  password?: string | Uint8Array;
  /** A new 2.06 header's password instead ("" for none). */
  newPassword?: string | Uint8Array;
  /** Default: the archive's own (2.06), else 0x20. */
  attributes?: number;
  /** Default: the archive's own (2.06), else now. */
  dosDateTime?: number;
}

export interface QvDosName {
  /** The stored name a new archive gets for this host name. */
  name: string;
  /** True when it says more than a change of letter case. */
  changed: boolean;
}

export interface QvRestoredName {
  /** The name to restore under ("" when refused). */
  name: string;
  refused: boolean;
  /** "kept", "drive and directory dropped", or why it is refused. */
  reason: string;
}

export type QvBytes = Uint8Array | ArrayBuffer | ArrayBufferView;

export interface Qv {
  /** libqv's version, "MAJOR.MINOR.PATCH". */
  readonly libraryVersion: string;
  /** The size of the module's memory now. */
  readonly memoryBytes: number;
  probe(archive: QvBytes): QvArchiveInfo;
  /** The same from the first QV_PROBE_HEAD_SIZE bytes and the archive's whole length. */
  probeHead(head: QvBytes, archiveSize: number): QvArchiveInfo;
  extract(archive: QvBytes, password?: string | Uint8Array | null, options?: QvCallOptions): Uint8Array;
  /** Decodes the whole stream, writing nothing: the fields of a sound archive. */
  test(archive: QvBytes, password?: string | Uint8Array | null, options?: QvCallOptions): QvArchiveInfo;
  /** The same without the password, which guards restoring only. */
  verify(archive: QvBytes, options?: QvCallOptions): QvArchiveInfo;
  /** Byte for byte what qv_archive_create makes for the same fields. */
  create(file: QvBytes, options: QvCreateOptions): Uint8Array;
  /** The upgrade: a header of `version` before the archive's own coded stream. */
  reheader(archive: QvBytes, version: QvVersion | "2.04b", options?: QvReheaderOptions): Uint8Array;
  dosName(hostName: string): QvDosName;
  restoredName(storedName: Uint8Array): QvRestoredName;
}

export interface QvWorker extends EventTarget {
  probe(archive: QvBytes): Promise<QvArchiveInfo>;
  test(archive: QvBytes, password?: string | Uint8Array | null, options?: QvCallOptions): Promise<QvArchiveInfo>;
  extract(archive: QvBytes, password?: string | Uint8Array | null, options?: QvCallOptions): Promise<Uint8Array>;
  verify(archive: QvBytes, options?: QvCallOptions): Promise<QvArchiveInfo>;
  create(file: QvBytes, options: QvCreateOptions): Promise<Uint8Array>;
  reheader(archive: QvBytes, version: QvVersion | "2.04b", options?: QvReheaderOptions): Promise<Uint8Array>;
  dosName(hostName: string): Promise<QvDosName>;
  /** Ends the worker; a later call starts a new one. */
  close(): void;
}

export const QV_PROBE_HEAD_SIZE: 52;

/** Compiles the module once and returns an instance; recycleAbove defaults to 32 MiB. */
export function loadQv(options?: { wasmUrl?: string | URL; recycleAbove?: number }): Promise<Qv>;
/** The same calls in a Web Worker (a worker thread in Node), with "progress" events. */
export function openQvWorker(options?: { recycleAbove?: number }): QvWorker;
export function dosDateTimeToDate(dosDateTime: number): Date | null;
export function dateToDosDateTime(date: Date | number): number;
