# The layers of src/ and the one direction their #include "..." lines and
# their targets' links may point. Run as a script:
#
#   cmake -DLAYER_ROOT=<src folder> -DLAYER_FORMATS="<module> ..."
#         [-DLAYER_LINKS=<file>] [-DLAYER_ALLOW=<list>] -P LayerCheck.cmake
#
# LAYER_FORMATS is the list of format modules of src/formats/CMakeLists.txt;
# LAYER_LINKS the link edges src/CMakeLists.txt writes, one
# "target|folder|linked target|its folder" line each (folders below the
# root). It stops with one line per include against the direction (file:line,
# the include, the two layers) and one per link (the target's folder, the
# two targets, the two layers). The build runs it before compiling anything,
# so such an include or link fails the build.

cmake_minimum_required(VERSION 3.25)

if(NOT DEFINED LAYER_ROOT)
  message(FATAL_ERROR "LayerCheck.cmake: set LAYER_ROOT to the src folder")
endif()
if(NOT DEFINED LAYER_FORMATS)
  message(FATAL_ERROR "LayerCheck.cmake: set LAYER_FORMATS to the format modules")
endif()

# Each layer with the layers right below it ("layer|below below..."). A layer
# may include its own files and those of every layer below it, directly or
# through others, and link their targets likewise. A file belongs to the
# layer of the longest folder here that holds it (a target to that of its
# folder); Windows-only files (platform_win32.cpp, ui/win32/) belong to their
# folder's layer. Each format module is a layer over the protocol, and the
# registry one over them all.
separate_arguments(format_modules UNIX_COMMAND "${LAYER_FORMATS}")
set(module_layers)
foreach(module IN LISTS format_modules)
  list(APPEND module_layers "formats/${module}")
endforeach()
list(JOIN module_layers " " module_layers_text)
set(layer_table
  "platform|"
  "core|platform"
  "output|core"
  "formats/protocol|core")
foreach(layer IN LISTS module_layers)
  list(APPEND layer_table "${layer}|formats/protocol")
endforeach()
list(APPEND layer_table
  "formats/registry|${module_layers_text}"
  "job|output formats/registry"
  "ui|job"
  "pack|job"
  "cli|job pack")

# Includes that still point the wrong way, one "file -> include" each, paths
# below src/. They go as the code moves; an entry nothing needs any more is
# reported, so that the list only shrinks.
set(layer_allowed_default "")

if(NOT DEFINED LAYER_ALLOW)
  set(LAYER_ALLOW "${layer_allowed_default}")
endif()
get_filename_component(root "${LAYER_ROOT}" ABSOLUTE)
get_filename_component(shown_base "${root}" DIRECTORY)

# below_<layer>: every layer under it, found by walking the table down.
set(layers)
foreach(row IN LISTS layer_table)
  if(NOT row MATCHES "^([^| ]+)[|]([^|]*)$")
    message(FATAL_ERROR "LayerCheck.cmake: a layer row must read \"layer|below below...\": ${row}")
  endif()
  set(layer "${CMAKE_MATCH_1}")
  separate_arguments(direct UNIX_COMMAND "${CMAKE_MATCH_2}")
  list(APPEND layers "${layer}")
  set(direct_${layer} "${direct}")
endforeach()
foreach(layer IN LISTS layers)
  foreach(next IN LISTS direct_${layer})
    if(NOT next IN_LIST layers)
      message(FATAL_ERROR "LayerCheck.cmake: ${layer} names ${next}, which has no row")
    endif()
  endforeach()
  set(below)
  set(todo "${direct_${layer}}")
  while(todo)
    list(POP_FRONT todo next)
    if(NOT next IN_LIST below)
      list(APPEND below "${next}")
      list(APPEND todo ${direct_${next}})
    endif()
  endwhile()
  set(below_${layer} "${below}")
endforeach()

# The layer of a path below the root, or "" when no layer holds it.
function(layer_of path out)
  set(found "")
  set(found_length 0)
  foreach(layer IN LISTS layers)
    string(LENGTH "${layer}" length)
    string(FIND "${path}" "${layer}/" at)
    if(at EQUAL 0 AND length GREATER found_length)
      set(found "${layer}")
      set(found_length ${length})
    endif()
  endforeach()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# What a layer may include or link, for a message: "core, platform".
function(may_text layer out)
  set(may "${below_${layer}}")
  if(may STREQUAL "")
    set(may "nothing")
  endif()
  string(REPLACE ";" ", " may "${may}")
  set(${out} "${may}" PARENT_SCOPE)
endfunction()

set(problems)
set(allow_used)
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}"
     "${root}/*.h" "${root}/*.hpp" "${root}/*.inc" "${root}/*.c" "${root}/*.cc" "${root}/*.cpp"
     "${root}/*.rc")
list(SORT files)
foreach(file IN LISTS files)
  set(shown "${file}")
  file(RELATIVE_PATH shown "${shown_base}" "${root}/${file}")
  layer_of("${file}" layer)
  if(layer STREQUAL "")
    list(APPEND problems "${shown}: is in no layer; give its folder a row in cmake/LayerCheck.cmake")
    continue()
  endif()
  get_filename_component(folder "${file}" DIRECTORY)
  file(READ "${root}/${file}" text)
  # One list element per line: ';' and the brackets, which CMake lists treat
  # specially, are not needed to read an include.
  string(REGEX REPLACE "[][;]" "_" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\"")
      continue()
    endif()
    set(named "${CMAKE_MATCH_1}")
    # As the compiler looks: beside the file first, then below the root.
    set(target "")
    if(EXISTS "${root}/${folder}/${named}")
      get_filename_component(target "${root}/${folder}/${named}" ABSOLUTE)
    elseif(EXISTS "${root}/${named}")
      get_filename_component(target "${root}/${named}" ABSOLUTE)
    endif()
    if(target STREQUAL "")
      # Not a file of the tree (a system or generated header in quotes),
      # unless it names a layer's folder.
      set(included "${named}")
    else()
      file(RELATIVE_PATH included "${root}" "${target}")
      if(included MATCHES "^\\.\\./")
        continue()
      endif()
    endif()
    layer_of("${included}" to)
    if(to STREQUAL "" OR to STREQUAL layer OR to IN_LIST below_${layer})
      continue()
    endif()
    set(entry "${file} -> ${included}")
    if(entry IN_LIST LAYER_ALLOW)
      list(APPEND allow_used "${entry}")
      continue()
    endif()
    may_text("${layer}" may)
    list(APPEND problems
         "${shown}:${number}: #include \"${named}\": the ${layer} layer may not include the ${to} layer (it may include ${may})")
  endforeach()
endforeach()

foreach(entry IN LISTS LAYER_ALLOW)
  if(NOT entry IN_LIST allow_used)
    message(NOTICE "warning: the layer exception \"${entry}\" is no longer needed; remove it from cmake/LayerCheck.cmake")
  endif()
endforeach()

list(LENGTH problems include_count)

# The links: a target in no layer is left out, its files are reported above.
if(DEFINED LAYER_LINKS)
  if(NOT EXISTS "${LAYER_LINKS}")
    message(FATAL_ERROR "LayerCheck.cmake: no link list at ${LAYER_LINKS}")
  endif()
  file(STRINGS "${LAYER_LINKS}" edges)
  foreach(edge IN LISTS edges)
    if(NOT edge MATCHES "^([^|]+)[|]([^|]*)[|]([^|]+)[|]([^|]*)$")
      message(FATAL_ERROR "LayerCheck.cmake: a link line must read \"target|folder|linked|folder\": ${edge}")
    endif()
    set(from "${CMAKE_MATCH_1}")
    set(from_folder "${CMAKE_MATCH_2}")
    set(linked "${CMAKE_MATCH_3}")
    layer_of("${CMAKE_MATCH_4}/" to)
    layer_of("${from_folder}/" layer)
    if(layer STREQUAL "" OR to STREQUAL "" OR to STREQUAL layer OR to IN_LIST below_${layer})
      continue()
    endif()
    file(RELATIVE_PATH shown "${shown_base}" "${root}/${from_folder}")
    may_text("${layer}" may)
    list(APPEND problems
         "${shown}: ${from} links ${linked}: the ${layer} layer may not link the ${to} layer (it may link ${may})")
  endforeach()
endif()

# One plain line each (a fatal message would be re-wrapped), then the stop.
if(problems)
  foreach(problem IN LISTS problems)
    message(NOTICE "${problem}")
  endforeach()
  list(LENGTH problems count)
  math(EXPR link_count "${count} - ${include_count}")
  message(FATAL_ERROR "${include_count} include(s) and ${link_count} link(s) against the layer direction (see cmake/LayerCheck.cmake)")
endif()
