#include "platform/console_output.h"

namespace kivo {

// A POSIX terminal takes UTF-8 and colour sequences as they are.
void route_console_output() {}

}  // namespace kivo
