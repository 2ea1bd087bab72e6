# Header-only Asio and GoogleTest's sources come from Debian's packages. The
# cross compiler must not see /usr/include as a whole (its C library headers
# would shadow mingw's), so Asio is handed to every build through a folder of
# its own holding only links to Asio's headers.
set(ZV_SYSTEM_INCLUDE /usr/include CACHE PATH "Where Debian's libasio-dev puts asio.hpp")
set(ZV_DEPS_INCLUDE ${CMAKE_BINARY_DIR}/deps/include)
if(NOT EXISTS ${ZV_SYSTEM_INCLUDE}/asio.hpp)
  message(FATAL_ERROR "asio.hpp not found in ${ZV_SYSTEM_INCLUDE}: install libasio-dev")
endif()
file(MAKE_DIRECTORY ${ZV_DEPS_INCLUDE})
foreach(entry asio asio.hpp)
  if(NOT EXISTS ${ZV_DEPS_INCLUDE}/${entry})
    file(CREATE_LINK ${ZV_SYSTEM_INCLUDE}/${entry} ${ZV_DEPS_INCLUDE}/${entry} SYMBOLIC)
  endif()
endforeach()

add_library(zv_asio INTERFACE)
target_include_directories(zv_asio SYSTEM INTERFACE ${ZV_DEPS_INCLUDE})
target_compile_definitions(zv_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
find_package(Threads REQUIRED)
target_link_libraries(zv_asio INTERFACE Threads::Threads)
if(WIN32)
  target_link_libraries(zv_asio INTERFACE ws2_32 mswsock)
  target_compile_definitions(zv_asio INTERFACE _WIN32_WINNT=0x0A00)
endif()

# CLI11 (Debian's libcli11-dev), header-only, handed over the same way.
if(NOT EXISTS ${ZV_DEPS_INCLUDE}/CLI)
  file(CREATE_LINK ${ZV_SYSTEM_INCLUDE}/CLI ${ZV_DEPS_INCLUDE}/CLI SYMBOLIC)
endif()
add_library(zv_cli11 INTERFACE)
target_include_directories(zv_cli11 SYSTEM INTERFACE ${ZV_DEPS_INCLUDE})

if(ZV_TESTS)
  set(ZV_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest)")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory(${ZV_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/deps/googletest EXCLUDE_FROM_ALL SYSTEM)
  include(GoogleTest)
endif()
