# How the build holds the layering: every folder has a layer (the table
# below), and a target links only targets of its own folder or of a lower
# layer; no target has the repository root on its include path, so a file
# can include another component's header only when its target links that
# component, and only the headers the component exports; a component's
# *_internal target (every header) is for its own tests alone. The configure
# fails when any of these does not hold.

# The layers, top layer first: "layer|folder|its one job", one folder a
# line. A new folder gets a line here, in its place; a folder with targets
# and no line fails the configure. scripts/architecture draws
# docs/architecture.md from this table and the build's graph.
set(ZV_LAYERS
  "1|tests|the test programs, one folder per component"
  "1|bench|the link benchmarks"
  "1|fuzz|the libFuzzer targets"
  "2|testing|what only tests and benchmarks use: zvload, the window driver zvdrive, shared fakes"
  "3|app|ZVUpdate.exe: the program's entry, resources and manifest"
  "3|fleet|zvfleet: the window's pass over a whole site from the command line"
  "3|conform|zvconform: the conformance suite, a product of its own for terminal makers"
  "4|ui|the main window: its design and the three-step workflow over the SDK"
  "5|toolkit|thin wrappers over the Windows API that the window is made of"
  "5|pass|the pass the tools share and the identity table the window shares with them"
  "6|terminal|the reference terminal: its library and zvterminal"
  "6|sdk|TCZvTerm, the SDK component: one link to one terminal"
  "7|keylink|the keyed link on the wire for both ends: the version 2 Hello, handshake and sealed frames, key files"
  "8|protocol|the wire codec: frames, their header and payloads"
  "8|keyed|the keyed link's cryptography over libgcrypt: the Noise handshake, sealed frames, keys"
  "8|cli|what every program does alike on its command line: number words, the usage error, --help and --version, ADDR[:PORT], loopback checks, UTF-8 words"
  "9|text|text for people and files: UTF conversion, the cleaner for what a person sees, JSON, CSV cells, the dotted IPv4 form and its spans (address, range, block), the careful input-file reader")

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

# zv_internal_headers(<target> <dir-name> [ALSO <folder>...]): <target>_internal,
# an interface target that exposes every header of the component, for its own
# tests to reach what the component keeps private. Only targets in
# tests/<dir-name>/, tests/proof/ and fuzz/ may link it, and those in the
# folders named after ALSO (each with its reason beside the call); the
# configure fails on any other.
function(zv_internal_headers target dir_name)
  cmake_parse_arguments(ARG "" "" "ALSO" ${ARGN})
  file(GLOB headers RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  set(root ${CMAKE_BINARY_DIR}/include-internal/${target})
  zv_link_headers(${root}/${dir_name} ${headers})
  add_library(${target}_internal INTERFACE)
  target_include_directories(${target}_internal INTERFACE ${root})
  target_link_libraries(${target}_internal INTERFACE ${target})
  set_property(TARGET ${target}_internal PROPERTY ZV_LINKED_BY tests/${dir_name} tests/proof fuzz ${ARG_ALSO})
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

# The layer of a folder from ZV_LAYERS, or "" when it has none.
function(zv_layer_of folder out)
  set(layer "")
  foreach(row ${ZV_LAYERS})
    string(REPLACE "|" ";" parts "${row}")
    list(GET parts 1 name)
    if(name STREQUAL folder)
      list(GET parts 0 layer)
    endif()
  endforeach()
  set(${out} "${layer}" PARENT_SCOPE)
endfunction()

# What <target> links and is built after, less generator expressions' wrappers.
function(zv_target_links target out)
  set(all "")
  foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES)
    get_target_property(libs ${target} ${property})
    if(libs)
      foreach(lib ${libs})
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" lib "${lib}")
        if(TARGET "${lib}")
          list(APPEND all ${lib})
        endif()
      endforeach()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES all)
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# Fails the configure when a target links a target of a higher layer or of
# another folder of its own layer, when a folder has no layer, when a
# *_internal target is linked from outside its component's tests, when a
# target has the repository root on its include
# path, or when a product (anything outside testing/, tests/, bench/, fuzz/)
# links a target defined in testing/.
# It also writes target_folders.txt ("<target> <folder>" a line) and
# layers.txt (ZV_LAYERS, a row a line), from which scripts/architecture
# draws docs/architecture.md.
function(zv_check_layering)
  zv_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(faults "")
  set(folders "")
  foreach(target ${targets})
    zv_target_folder(${target} folder)
    string(APPEND folders "${target} ${folder}\n")
    zv_check_target_layer(${target} "${folder}" faults)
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
  string(REPLACE ";" "\n" layers "${ZV_LAYERS}")
  file(WRITE ${CMAKE_BINARY_DIR}/layers.txt "${layers}\n")
  if(faults)
    list(JOIN faults "\n  " text)
    message(FATAL_ERROR "The layering does not hold:\n  ${text}\n"
                        "Include other components through what the target links (cmake/layering.cmake).")
  endif()
endfunction()

# The layer rule and the *_internal rule for one target of ours, whose
# folder (relative to the source root) is <folder>; faults appended to
# <faults_var>.
function(zv_check_target_layer target folder faults_var)
  set(faults ${${faults_var}})
  if(folder STREQUAL "" OR folder MATCHES "^[.][.]")
    return()  # the wrappers of outside libraries, GoogleTest
  endif()
  string(REGEX REPLACE "/.*" "" top "${folder}")
  zv_layer_of("${top}" layer)
  if(layer STREQUAL "")
    list(APPEND faults "${target}: its folder ${top}/ has no layer in ZV_LAYERS (cmake/layering.cmake)")
    set(${faults_var} ${faults} PARENT_SCOPE)
    return()
  endif()
  zv_target_links(${target} libs)
  foreach(lib ${libs})
    get_target_property(imported ${lib} IMPORTED)
    if(imported)
      continue()
    endif()
    zv_target_folder(${lib} lib_folder)
    if(lib_folder STREQUAL "" OR lib_folder MATCHES "^[.][.]")
      continue()
    endif()
    string(REGEX REPLACE "/.*" "" lib_top "${lib_folder}")
    zv_layer_of("${lib_top}" lib_layer)
    if(NOT lib_top STREQUAL top AND NOT lib_layer STREQUAL "" AND lib_layer LESS_EQUAL layer)
      list(APPEND faults "${target} (${top}/, layer ${layer}) links ${lib} (${lib_top}/, layer ${lib_layer}): an arrow that points up or sideways")
    endif()
    get_target_property(linked_by ${lib} ZV_LINKED_BY)
    if(linked_by AND NOT target STREQUAL "${lib}")
      set(allowed FALSE)
      foreach(prefix ${linked_by})
        if(folder STREQUAL prefix OR folder MATCHES "^${prefix}/")
          set(allowed TRUE)
        endif()
      endforeach()
      if(NOT allowed)
        list(JOIN linked_by ", " who)
        list(APPEND faults "${target} (${folder}/) links ${lib}, which only ${who} may link")
      endif()
    endif()
  endforeach()
  set(${faults_var} ${faults} PARENT_SCOPE)
endfunction()
