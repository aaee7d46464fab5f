# The core's layers as static libraries, defined once for every build that
# needs them: the tools and tests (the build's own flags), the modules (small
# code) and the fuzz targets (instrumented). Each library links only the
# layers below it, so a call that runs upward does not link:
#   support <- crypt, unpack <- archive <- extract <- sfx_logic
#
# kiv_add_core_layers(PREFIX ROOT PLATFORM
#                     [OPTIONS flags...] [EXCLUDE regex...] [SUPPORT_EXTRA sources...])
# makes PREFIX_support ... PREFIX_sfx_logic and PREFIX_core (everything).
# PLATFORM is posix or win32. OPTIONS replace the compile options of the
# layers' own sources; EXCLUDE drops sources whose path matches; SUPPORT_EXTRA
# adds sources to the support layer (the fuzz build's heap).
function(kiv_add_core_layers prefix root platform)
  cmake_parse_arguments(ARG "" "" "OPTIONS;EXCLUDE;SUPPORT_EXTRA" ${ARGN})
  set(folders support crypt unpack archive extract sfx/logic)
  set(below_crypt support)
  set(below_unpack support)
  set(below_archive crypt unpack support)
  set(below_extract archive crypt unpack support)
  set(below_sfx_logic extract archive crypt unpack support)
  foreach(folder ${folders})
    string(REPLACE "/" "_" layer ${folder})
    file(GLOB sources CONFIGURE_DEPENDS ${root}/src/${folder}/*.cpp)
    if(layer STREQUAL "support")
      file(GLOB platform_sources CONFIGURE_DEPENDS ${root}/src/support/platform/${platform}/*.cpp)
      list(APPEND sources ${platform_sources} ${ARG_SUPPORT_EXTRA})
    endif()
    foreach(pattern ${ARG_EXCLUDE})
      list(FILTER sources EXCLUDE REGEX "${pattern}")
    endforeach()
    add_library(${prefix}_${layer} STATIC ${sources})
    target_include_directories(${prefix}_${layer} PUBLIC ${root}/src)
    if(ARG_OPTIONS)
      set_property(TARGET ${prefix}_${layer} PROPERTY COMPILE_OPTIONS ${ARG_OPTIONS})
    endif()
    foreach(lower ${below_${layer}})
      target_link_libraries(${prefix}_${layer} PUBLIC ${prefix}_${lower})
    endforeach()
  endforeach()
  if(platform STREQUAL "win32")
    target_link_libraries(${prefix}_support PUBLIC kernel32 user32 advapi32 shell32 ole32)
  endif()
  add_library(${prefix}_core INTERFACE)
  target_link_libraries(${prefix}_core INTERFACE ${prefix}_sfx_logic)
endfunction()
