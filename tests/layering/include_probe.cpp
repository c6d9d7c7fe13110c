// One translation unit compiled with one target's include paths only, with
// the header named by QV_PROBE_HEADER (tests/layering/CMakeLists.txt): a
// header the target may use must compile, one it must not reach must be
// missing.
#define QV_PROBE_STRING(text) #text
#define QV_PROBE_INCLUDE(header) QV_PROBE_STRING(header)
#include QV_PROBE_INCLUDE(QV_PROBE_HEADER)

int main() { return 0; }
