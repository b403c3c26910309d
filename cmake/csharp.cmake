# csharp.cmake - C# fixtures and workloads for the runtime tests and the Mono benchmarks.
#
# kel_add_csharp(target output.dll sources... [EXE] [REFS dlls...]): a C# assembly compiled
# with mcs into ${KEL_MONO_FIXTURE_DIR} from sources (relative to the calling folder, or
# absolute for generated ones); REFS name other such assemblies in that folder.
# KEL_MCS is empty when mcs is missing; callers test it before adding assemblies.
set(KEL_MONO_FIXTURE_DIR ${CMAKE_BINARY_DIR}/mono_fixtures CACHE INTERNAL "")
find_program(KEL_MCS mcs)
function(kel_add_csharp target output)
  cmake_parse_arguments(ARG "EXE" "" "REFS" ${ARGN})
  set(sources)
  foreach(src ${ARG_UNPARSED_ARGUMENTS})
    if(IS_ABSOLUTE ${src})
      list(APPEND sources ${src})
    else()
      list(APPEND sources ${CMAKE_CURRENT_SOURCE_DIR}/${src})
    endif()
  endforeach()
  set(refs)
  set(deps)
  foreach(ref ${ARG_REFS})
    list(APPEND refs -r:${KEL_MONO_FIXTURE_DIR}/${ref})
    list(APPEND deps ${KEL_MONO_FIXTURE_DIR}/${ref})
  endforeach()
  set(kind -target:library)
  if(ARG_EXE)
    set(kind -target:exe)
  endif()
  add_custom_command(OUTPUT ${KEL_MONO_FIXTURE_DIR}/${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${KEL_MONO_FIXTURE_DIR}
    COMMAND ${KEL_MCS} -nologo -optimize+ ${kind} -out:${KEL_MONO_FIXTURE_DIR}/${output} ${refs} ${sources}
    DEPENDS ${sources} ${deps} VERBATIM)
  add_custom_target(${target} DEPENDS ${KEL_MONO_FIXTURE_DIR}/${output})
endfunction()
