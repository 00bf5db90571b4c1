/*
 * Answers the native path style query with the Windows style.
 */
#include "platform/path_style.h"

namespace kivo {

PathStyle native_path_style() { return PathStyle::Windows; }

}  // namespace kivo
