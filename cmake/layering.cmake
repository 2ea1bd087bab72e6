# How the build holds the layering: no target has the repository root on its
# include path, so a file can include another component's header only when
# its target links that component, and only the headers the component exports.

# zv_public_headers(<target> <dir-name> <header>...): the headers that whoever
# links <target> may include, as "<dir-name>/<header>". Links to just those
# files go under the build folder, and that folder becomes the target's
# public include directory; the component's own sources include their
# headers by bare name from their own folder.
function(zv_public_headers target dir_name)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  zv_link_headers(${root}/${dir_name} ${ARGN})
  target_include_directories(${target} PUBLIC ${root})
endfunction()

# zv_internal_headers(<target> <dir-name>): <target>_internal, an interface
# target that exposes every header of the component, for its own tests (and
# the test harnesses in testing/) to reach what the component keeps private.
function(zv_internal_headers target dir_name)
  file(GLOB headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(root ${CMAKE_BINARY_DIR}/include-internal/${target})
  zv_link_headers(${root}/${dir_name} ${headers})
  add_library(${target}_internal INTERFACE)
  target_include_directories(${target}_internal INTERFACE ${root})
  target_link_libraries(${target}_internal INTERFACE ${target})
endfunction()

# Links (copies where the file system has none) to the current folder's
# headers; the folder is made afresh so a header no longer listed is gone.
function(zv_link_headers folder)
  file(REMOVE_RECURSE ${folder})
  file(MAKE_DIRECTORY ${folder})
  foreach(header ${ARGN})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${folder}/${header} SYMBOLIC COPY_ON_ERROR)
  endforeach()
endfunction()

# Every target defined in <dir> and below.
function(zv_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    zv_targets_below(${subdir} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The folder (first one or two path parts) a target of ours is defined in.
function(zv_target_folder target out)
  get_target_property(dir ${target} SOURCE_DIR)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${dir})
  set(${out} ${rel} PARENT_SCOPE)
endfunction()

# Fails the configure when a target has the repository root on its include
# path, or when a product (anything outside testing/, tests/, bench/, fuzz/)
# links a target defined in testing/.
# It also writes target_folders.txt ("<target> <folder>" a line), by which
# scripts/architecture tells our targets from the system's and places them.
function(zv_check_layering)
  zv_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(faults "")
  set(folders "")
  foreach(target ${targets})
    zv_target_folder(${target} folder)
    string(APPEND folders "${target} ${folder}\n")
    foreach(property INCLUDE_DIRECTORIES INTERFACE_INCLUDE_DIRECTORIES)
      get_target_property(dirs ${target} ${property})
      foreach(dir ${dirs})
        get_filename_component(dir "${dir}" ABSOLUTE)
        if(dir STREQUAL CMAKE_SOURCE_DIR)
          list(APPEND faults "${target}: the repository root is in its ${property}")
        endif()
      endforeach()
    endforeach()
    if(folder MATCHES "^(testing|tests|bench|fuzz)(/|$)" OR folder MATCHES "^[.][.]")
      continue()
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(libs ${target} ${property})
      foreach(lib ${libs})
        if(TARGET ${lib})
          get_target_property(imported ${lib} IMPORTED)
          if(NOT imported)
            zv_target_folder(${lib} lib_folder)
            if(lib_folder MATCHES "^testing(/|$)")
              list(APPEND faults "${target} (${folder}/) links ${lib}, which only tests may use (${lib_folder}/)")
            endif()
          endif()
        endif()
      endforeach()
    endforeach()
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/target_folders.txt "${folders}")
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The layering does not hold:\n  ${text}\n"
                        "Include other components through what the target links (cmake/layering.cmake).")
  endif()
endfunction()
