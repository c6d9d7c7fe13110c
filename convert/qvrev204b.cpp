// QVRev204B: converts a version 2.04 archive to version 2.04 Rev B (see
// converters.h for what sets it apart).
#include "convert/converters.h"
#include "convert/two_phase_conversion.h"

int main(int argc, char** argv) { return qv::convert::ConverterMain<qv::convert::ToVersion204B>(argc, argv); }
