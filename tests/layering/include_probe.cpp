// One translation unit compiled with the engine's include paths only, with
// the header named by QV_PROBE_HEADER (tests/layering/CMakeLists.txt): an
// engine header must compile, a header of another folder must be missing.
#define QV_PROBE_STRING(text) #text
#define QV_PROBE_INCLUDE(header) QV_PROBE_STRING(header)
#include QV_PROBE_INCLUDE(QV_PROBE_HEADER)

int main() { return 0; }
