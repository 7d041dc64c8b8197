# Runs the layer check (CHECK) on small src/ trees made below WORK: a tree
# that keeps the direction everywhere, and the same tree with one file added
# (or one link edge) that breaks it in one way. Each case says whether the
# check must pass and what its output must say.

cmake_minimum_required(VERSION 3.25)

# The format modules of the trees, as src/formats/CMakeLists.txt lists them.
set(formats "aos abm")

# A tree where every layer includes what it may: the layer below, a layer
# further down, a file beside it by a relative name, a quoted header that is
# not in the tree (a generated one), and an include in a comment.
set(clean_tree
  "platform/platform.h" "#pragma once\n"
  "core/stream.h" "#pragma once\n#include \"platform/platform.h\"\n"
  "core/note.h" "// Not here: #include \"job/job.h\"\n"
  "output/file_output.h" "#include \"core/stream.h\"\n#include \"platform/platform.h\"\n#include \"png.h\"\n"
  "formats/protocol/module.h" "#include \"core/stream.h\"\n"
  "formats/aos/aos.h" "#include \"formats/protocol/module.h\"\n#include \"aos_index.h\"\n"
  "formats/aos/aos_index.h" "#pragma once\n"
  "formats/abm/abm.h" "#include \"formats/protocol/module.h\"\n"
  "formats/registry/registry.h" "#include \"formats/aos/aos.h\"\n#include \"formats/registry/rows.h\"\n"
  "job/job.h" "#include \"formats/aos/aos.h\"\n#include \"formats/abm/abm.h\"\n#include \"formats/registry/registry.h\"\n#include \"output/file_output.h\"\n"
  "ui/dialog.h" "#include \"job/job.h\"\n"
  "ui/win32/main.cpp" "#include <windows.h>\n#include \"ui/dialog.h\"\n#include \"core/stream.h\"\n"
  "cli/cli_run.h" "#include \"job/job.h\"\n")

set(failures 0)

# Link edges that keep the direction, as src/CMakeLists.txt writes them: a
# layer linking the one below, one further down, a module, its own layer's
# other target (a program of ui/win32 linking ui's library), and the
# registry linking every module.
set(clean_links
  "norvane_core|core|norvane_platform|platform"
  "norvane_core|core|norvane_memory|core"
  "norvane_output|output|norvane_core|core"
  "norvane_aos|formats/aos|norvane_protocol|formats/protocol"
  "norvane_formats|formats/registry|norvane_aos|formats/aos"
  "norvane_formats|formats/registry|norvane_abm|formats/abm"
  "norvane_job|job|norvane_formats|formats/registry"
  "norvane_job|job|norvane_aos|formats/aos"
  "norvane_job|job|norvane_platform|platform"
  "norvane_ui|ui|norvane_job|job"
  "norvane_app|ui/win32|norvane_ui|ui"
  "norvane_cli|cli|norvane_job|job")

# check_case(<name> EXPECT pass|fail [ALLOW <entry>] [FILES <path> <text>...]
#            [LINKS <edge>...] [MATCH <regex>...])
# Every case but those of the includes alone gives the clean links and its own.
function(check_case name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXPECT;ALLOW" "FILES;LINKS;MATCH")
  set(root "${WORK}/${name}/src")
  file(REMOVE_RECURSE "${WORK}/${name}")
  set(files ${clean_tree} ${arg_FILES})
  list(LENGTH files count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET files ${i} path)
    list(GET files ${j} text)
    file(WRITE "${root}/${path}" "${text}")
  endforeach()
  set(links)
  if(arg_LINKS)
    set(edges ${clean_links} ${arg_LINKS})
    list(JOIN edges "\n" text)
    file(WRITE "${WORK}/${name}/links.txt" "${text}\n")
    set(links "-DLAYER_LINKS=${WORK}/${name}/links.txt")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -DLAYER_ROOT=${root} "-DLAYER_FORMATS=${formats}"
                          "-DLAYER_ALLOW=${arg_ALLOW}" ${links} -P ${CHECK}
                  WORKING_DIRECTORY "${WORK}/${name}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(said "${out}${err}")
  set(problems)
  if(arg_EXPECT STREQUAL "pass" AND NOT result EQUAL 0)
    list(APPEND problems "the check failed")
  elseif(arg_EXPECT STREQUAL "fail" AND result EQUAL 0)
    list(APPEND problems "the check passed")
  endif()
  if(arg_EXPECT STREQUAL "pass" AND NOT arg_MATCH AND NOT said STREQUAL "")
    list(APPEND problems "the check said something")
  endif()
  foreach(regex IN LISTS arg_MATCH)
    if(NOT said MATCHES "${regex}")
      list(APPEND problems "no match for: ${regex}")
    endif()
  endforeach()
  if(problems)
    message(NOTICE "FAIL ${name}: ${problems}\n--- output:\n${said}---")
    math(EXPR failures "${failures} + 1")
    set(failures ${failures} PARENT_SCOPE)
  else()
    message(NOTICE "ok   ${name}")
  endif()
endfunction()

check_case(clean EXPECT pass)

check_case(core_includes_job EXPECT fail
  FILES "core/stream.cpp" "#include \"core/stream.h\"\n\n#include \"job/job.h\"\n"
  MATCH "src/core/stream.cpp:3: #include \"job/job.h\": the core layer may not include the job layer \\(it may include platform\\)")

# Windows-only files belong to their folder's layer.
check_case(platform_includes_core EXPECT fail
  FILES "platform/platform_win32.cpp" "#include <windows.h>\n#include \"core/stream.h\"\n"
  MATCH "src/platform/platform_win32.cpp:2: .*the platform layer may not include the core layer \\(it may include nothing\\)")

check_case(output_includes_formats EXPECT fail
  FILES "output/file_output.cpp" "#include \"formats/protocol/module.h\"\n"
  MATCH "src/output/file_output.cpp:1: .*the output layer may not include the formats/protocol layer")

check_case(protocol_includes_output EXPECT fail
  FILES "formats/protocol/module.cpp" "#include \"output/file_output.h\"\n"
  MATCH "src/formats/protocol/module.cpp:1: .*the formats/protocol layer may not include the output layer")

check_case(module_includes_module EXPECT fail
  FILES "formats/aos/aos.cpp" "#include \"formats/aos/aos.h\"\n#include \"formats/abm/abm.h\"\n"
  MATCH "src/formats/aos/aos.cpp:2: .*the formats/aos layer may not include the formats/abm layer")

check_case(protocol_includes_module EXPECT fail
  FILES "formats/protocol/list.cpp" "#include \"formats/aos/aos.h\"\n"
  MATCH "src/formats/protocol/list.cpp:1: .*the formats/protocol layer may not include the formats/aos layer")

check_case(front_end_includes_front_end EXPECT fail
  FILES "ui/win32/view.cpp" "#include \"cli/cli_run.h\"\n"
  MATCH "src/ui/win32/view.cpp:1: .*the ui layer may not include the cli layer")

check_case(relative_climb EXPECT fail
  FILES "core/file_stream.cpp" "#include \"../job/job.h\"\n"
  MATCH "src/core/file_stream.cpp:1: #include \"../job/job.h\": the core layer may not include the job layer")

check_case(folder_in_no_layer EXPECT fail
  FILES "extra/extra.cpp" "#include \"core/stream.h\"\n"
  MATCH "src/extra/extra.cpp: is in no layer")

check_case(every_problem_reported EXPECT fail
  FILES "core/a.cpp" "#include \"output/file_output.h\"\n"
        "output/b.cpp" "#include \"job/job.h\"\n"
  MATCH "src/core/a.cpp:1: .*the core layer may not include the output layer"
        "src/output/b.cpp:1: .*the output layer may not include the job layer"
        "2 include\\(s\\) and 0 link\\(s\\) against the layer direction")

# A module folder that the format list does not name is in no layer.
check_case(format_not_listed EXPECT fail
  FILES "formats/dwv/dwv.h" "#include \"formats/protocol/module.h\"\n"
  MATCH "src/formats/dwv/dwv.h: is in no layer")

# The registry sits above the modules: a module may not include it.
check_case(module_includes_registry EXPECT fail
  FILES "formats/abm/abm.cpp" "#include \"formats/registry/registry.h\"\n"
  MATCH "src/formats/abm/abm.cpp:1: .*the formats/abm layer may not include the formats/registry layer")

# Link edges: the clean ones pass; one against the direction fails with the
# target's folder, both targets and both layers.
check_case(clean_links EXPECT pass LINKS "norvane_ui|ui|norvane_job|job")

check_case(output_links_job EXPECT fail
  LINKS "norvane_output|output|norvane_job|job"
  MATCH "src/output: norvane_output links norvane_job: the output layer may not link the job layer \\(it may link core, platform\\)"
        "0 include\\(s\\) and 1 link\\(s\\) against the layer direction")

check_case(module_links_module EXPECT fail
  LINKS "norvane_aos|formats/aos|norvane_abm|formats/abm"
  MATCH "src/formats/aos: norvane_aos links norvane_abm: the formats/aos layer may not link the formats/abm layer")

check_case(module_links_registry EXPECT fail
  LINKS "norvane_abm|formats/abm|norvane_formats|formats/registry"
  MATCH "src/formats/abm: norvane_abm links norvane_formats: the formats/abm layer may not link the formats/registry layer")

check_case(front_end_links_front_end EXPECT fail
  LINKS "norvane_app|ui/win32|norvane_cli|cli"
  MATCH "src/ui/win32: norvane_app links norvane_cli: the ui layer may not link the cli layer")

check_case(include_and_link_both_reported EXPECT fail
  FILES "core/a.cpp" "#include \"output/file_output.h\"\n"
  LINKS "norvane_core|core|norvane_output|output"
  MATCH "src/core/a.cpp:1: .*the core layer may not include the output layer"
        "src/core: norvane_core links norvane_output: the core layer may not link the output layer"
        "1 include\\(s\\) and 1 link\\(s\\) against the layer direction")

check_case(allowed_exception EXPECT pass
  ALLOW "core/stream.cpp -> job/job.h"
  FILES "core/stream.cpp" "#include \"job/job.h\"\n")

check_case(stale_exception EXPECT pass
  ALLOW "core/gone.cpp -> job/job.h"
  MATCH "the layer exception \"core/gone.cpp -> job/job.h\" is no longer needed")

if(failures GREATER 0)
  message(FATAL_ERROR "${failures} layer check case(s) failed")
endif()
