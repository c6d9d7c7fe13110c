// Placeholder converter: announces that conversion is not built yet.
#include "platform/console.h"

int main() {
  qv::platform::Console::Host().Line(QV_CONVERTER_NAME ": conversion is not available in this build");
  return 1;
}
