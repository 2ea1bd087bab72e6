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

# libgcrypt (Debian's libgcrypt20-dev; libgcrypt-mingw-w64-dev for Windows)
# holds every cryptographic primitive the keyed link uses: X25519,
# ChaCha20-Poly1305, BLAKE2b, SHA-256, HMAC and the random source. The
# Windows programs take its static archives (and libgpg-error's, which it
# needs), so each .exe still stands alone with no DLL beside it.
if(MINGW)
  find_library(ZV_GCRYPT_LIBRARY NAMES libgcrypt.a)
  find_library(ZV_GPG_ERROR_LIBRARY NAMES libgpg-error.a)
else()
  find_library(ZV_GCRYPT_LIBRARY NAMES gcrypt)
  find_library(ZV_GPG_ERROR_LIBRARY NAMES gpg-error)
endif()
find_path(ZV_GCRYPT_INCLUDE gcrypt.h)
if(NOT ZV_GCRYPT_LIBRARY OR NOT ZV_GPG_ERROR_LIBRARY OR NOT ZV_GCRYPT_INCLUDE)
  message(FATAL_ERROR "libgcrypt not found: run scripts/deps (libgcrypt20-dev, libgcrypt-mingw-w64-dev)")
endif()
add_library(zv_gcrypt INTERFACE)
target_include_directories(zv_gcrypt SYSTEM INTERFACE ${ZV_GCRYPT_INCLUDE})
target_link_libraries(zv_gcrypt INTERFACE ${ZV_GCRYPT_LIBRARY} ${ZV_GPG_ERROR_LIBRARY})
if(MINGW)
  # libgpg-error's Windows code calls Winsock; the static archive does not
  # name it itself.
  target_link_libraries(zv_gcrypt INTERFACE ws2_32)
endif()
