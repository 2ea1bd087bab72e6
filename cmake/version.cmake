# The one project version (project() in the top CMakeLists.txt), handed to
# every program as zv_version.h, so --version and the executables' version
# records cannot drift apart. Windows resource scripts take the same header.
set(ZV_VERSION ${PROJECT_VERSION})
set(ZV_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},${PROJECT_VERSION_TWEAK}")
set(ZV_GENERATED_INCLUDE ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/zv_version.h.in ${ZV_GENERATED_INCLUDE}/zv_version.h @ONLY)
add_library(zv_version INTERFACE)
target_include_directories(zv_version INTERFACE ${ZV_GENERATED_INCLUDE})
