// Which rules the running platform's paths follow.
#pragma once

namespace kivo {

enum class PathStyle { Posix, Windows };

PathStyle native_path_style();

}  // namespace kivo
