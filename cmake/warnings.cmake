# The warnings every target of ours is compiled with (the program's layers,
# the tests, their tools and the fuzz targets); in CI (CI=true) each one is an
# error. The bundled third-party code keeps its own flags.
if(MSVC)
  set(kivo_warnings /W4 /utf-8 /permissive- /Zc:__cplusplus)
else()
  set(kivo_warnings -Wall -Wextra)
endif()
if("$ENV{CI}" STREQUAL "true")
  if(MSVC)
    list(APPEND kivo_warnings /WX)
  else()
    list(APPEND kivo_warnings -Werror)
  endif()
endif()
