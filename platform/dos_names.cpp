// Files by DOS name (see dos_names.h), over the file interface alone.
//
// Name lookup walks the path one component at a time: an exact hit is
// taken at once, and only a miss costs a directory listing, so the common
// case of correctly cased names is as cheap as a plain open.
#include "platform/dos_names.h"

#include <vector>

#include "platform/codepage.h"
#include "platform/datetime.h"

namespace qv::platform {
namespace {

// Folds only ASCII a to z, byte by byte; accented letters that differ in case stay different.
bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// An empty base adds no slash, which keeps the path relative, and "/" gets no second one: "/" and
// "A" give "/A".
std::string Join(const std::string& base, std::string_view component) {
  std::string joined = base;
  if (!base.empty() && base != "/") joined += '/';
  joined += component;
  return joined;
}

// Ambiguous means that two or more entries differ from the name only in case and none matches it
// exactly.
enum class Lookup { Found, Missing, Ambiguous };

// Finds `component` in directory `base` ("" is the current directory):
// exactly, else as the one entry equal to it ignoring case.
Lookup FindEntry(const std::string& base, std::string_view component, std::string& found) {
  const std::string exact = Join(base, component);
  EntryInfo info;
  if (Inspect(exact, Links::Keep, info).ok()) {
    found = exact;
    return Lookup::Found;
  }
  // These two have no other spelling, so a listing could not help.
  if (component == "." || component == "..") return Lookup::Missing;
  std::vector<std::string> names;
  // A directory that cannot be listed holds no other spelling we could see.
  if (!ListDirectory(base.empty() ? "." : base, names).ok() && names.empty()) return Lookup::Missing;
  int matches = 0;
  // The loop runs on after a hit to detect a second one; `found` then holds the last match, so
  // callers may use it only when the result is Found.
  for (const std::string& name : names) {
    if (EqualIgnoringCase(name, component)) {
      ++matches;
      found = Join(base, name);
    }
  }
  if (matches == 1) return Lookup::Found;
  return matches == 0 ? Lookup::Missing : Lookup::Ambiguous;
}

// Empty pieces are dropped, so "/a//b/" gives "a" and "b"; whether the path was absolute or ended
// in a slash must be read from the path itself.
std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Replacing backslashes after the conversion is sound because no byte of a multi-byte UTF-8
// sequence equals an ASCII character.
std::string HostForm(std::string_view name) {
  std::string host = Cp437ToUtf8Name(name);
  for (char& c : host) {
    if (c == '\\') c = '/';
  }
  return host;
}

// Resolves every component but the last; returns the directory and the last
// component as given.
bool ResolveDirectory(std::string_view name, std::string& dir, std::string& last) {
  const std::string host = HostForm(name);
  std::vector<std::string> parts = Components(host);
  if (parts.empty()) return false;
  if (!host.empty() && host.back() == '/') return false;  // names a directory
  dir.clear();
  // Components dropped the leading slash, so it is restored here as the base of the walk; front()
  // is valid because at least one component exists.
  if (host.front() == '/') dir += '/';
  last = parts.back();
  parts.pop_back();
  // Each step searches the spelling found by the step before, so "dir\sub\x" can resolve through
  // "DIR/Sub". One missing or ambiguous directory ends the walk.
  for (const std::string& part : parts) {
    std::string next;
    if (FindEntry(dir, part, next) != Lookup::Found) return false;
    dir = next;
  }
  return true;
}

}  // namespace

std::optional<std::string> ResolveExisting(std::string_view name) {
  std::string dir;
  std::string last;
  if (!ResolveDirectory(name, dir, last)) return std::nullopt;
  std::string found;
  if (FindEntry(dir, last, found) != Lookup::Found) return std::nullopt;
  return found;
}

// Only the last component may be missing, and it then keeps the spelling given. An existing entry
// that differs only in case is reused, so "a.txt" targets a present "A.TXT" rather than creating a
// second file beside it.
std::optional<std::string> ResolveForCreate(std::string_view name) {
  std::string dir;
  std::string last;
  if (!ResolveDirectory(name, dir, last)) return std::nullopt;
  std::string found;
  switch (FindEntry(dir, last, found)) {
    case Lookup::Found:
      return found;
    case Lookup::Missing:
      return Join(dir, last);
    case Lookup::Ambiguous:
      break;
  }
  return std::nullopt;
}

// False also covers a name that does not resolve, so it does not prove that two valid targets
// differ.
bool SameCreateTarget(std::string_view a, std::string_view b) {
  const std::optional<std::string> pathA = ResolveForCreate(a);
  const std::optional<std::string> pathB = ResolveForCreate(b);
  if (!pathA || !pathB) return false;
  EntryInfo info;
  // When both targets exist, the entries themselves are compared, whatever their paths look like.
  if (Inspect(*pathA, Links::Follow, info).ok() && Inspect(*pathB, Links::Follow, info).ok()) {
    return SameEntry(*pathA, *pathB);
  }
  // With at least one target absent, directory and name are compared separately. The directory
  // must be a path that can be looked up, so "x" splits into "." and "x", and "/x" into "/" and
  // "x".
  auto split = [](const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return std::pair<std::string, std::string>(".", path);
    return std::pair<std::string, std::string>(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
  };
  const auto [dirA, nameA] = split(*pathA);
  const auto [dirB, nameB] = split(*pathB);
  return SameEntry(dirA, dirB) && EqualIgnoringCase(nameA, nameB);
}

Status OpenDosName(std::string_view name, File& file) {
  (void)file.Close();
  const std::optional<std::string> path = ResolveExisting(name);
  // An ambiguous name and one ending in a slash report ENOENT too, just like a missing file.
  if (!path) return Status::Error(ENOENT);
  return OpenForReading(*path, file);
}

Status DosAttributeWord(std::string_view name, std::uint16_t& word) {
  word = 0;
  const std::optional<std::string> path = ResolveExisting(name);
  if (!path) return Status::Error(ENOENT);
  EntryInfo info;
  const Status status = Inspect(*path, Links::Follow, info);
  if (status.ok()) word = info.attributes;
  return status;
}

// A zero with an ok status means the file's time lies outside the packable years; check the status
// to tell that from a failure.
Status PackedDateTimeOf(const File& file, std::uint32_t& packed) {
  packed = 0;
  if (!file.IsOpen()) return Status::Error(EBADF);
  EntryInfo info;
  const Status status = Inspect(file, info);
  if (status.ok()) packed = PackDateTime(info.mtime);
  return status;
}

// An invalid value, 0 included, is refused before the file is touched.
Status ApplyPackedDateTime(const File& file, std::uint32_t packed) {
  const std::optional<std::time_t> when = UnpackDateTime(packed);
  if (!when) return Status::Error(EINVAL);
  return ApplyModificationTime(file, *when);
}

Status BeginDosOutput(StagedOutput& output, std::string_view name, const File* mustDiffer) {
  // Discarding comes first, so whatever was staged before is dropped even when the new name fails
  // to resolve.
  output.Discard();
  const std::optional<std::string> target = ResolveForCreate(name);
  // Reached for an ambiguous name, a directory part that cannot be resolved, or a name that is
  // empty or ends in a slash.
  if (!target) return Status::Error(EINVAL);
  return output.Begin(*target, mustDiffer);
}

}  // namespace qv::platform
