/*
 * Takes any terminal on standard output as one that shows colour.
 */
#include "platform/console_colour.h"

#include <unistd.h>

namespace kivo {

bool stdout_shows_colour() {
    return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace kivo
