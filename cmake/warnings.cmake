# The warnings every target of ours is compiled with (the program's layers,
# the tests, their tools and the fuzz targets); in CI (CI=true) each one is an
# error. The bundled third-party code keeps its own flags.
if(MSVC)
  set(kivo_warnings /W4 /utf-8 /permissive- /Zc:__cplusplus)
else()
  set(kivo_warnings -Wall -Wextra)
  # GCC before 12.3 warns of overlapping copies inside std::string's own
  # operator+ when it optimises (GCC bug 105329); nothing of ours to mend.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 12.3)
    list(APPEND kivo_warnings -Wno-restrict)
  endif()
endif()
if("$ENV{CI}" STREQUAL "true")
  if(MSVC)
    list(APPEND kivo_warnings /WX)
  else()
    list(APPEND kivo_warnings -Werror)
  endif()
endif()
