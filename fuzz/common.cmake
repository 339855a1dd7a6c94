# SPDX-License-Identifier: MIT
# Pieces shared by the libFuzzer build (fuzz/CMakeLists.txt) and the normal
# test build (tests/faults/CMakeLists.txt): the fuzz platform, the seed
# generator, and the replay of committed regression inputs and generated seeds
# as ordinary tests, without libFuzzer.
include_guard(GLOBAL)

set(DEVEX_FUZZ_TARGETS fuzz_list fuzz_test fuzz_volumes fuzz_decode fuzz_extract)  # also in fuzz/CMakeLists.txt
set(DEVEX_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
# What each target runs on: the listing reads through the library interface,
# the others run the driver or the decoder.
foreach(target ${DEVEX_FUZZ_TARGETS})
  set(DEVEX_FUZZ_LINK_${target} devex_fuzz_platform)
endforeach()
set(DEVEX_FUZZ_LINK_fuzz_list devex::devex)

add_library(devex_fuzz_platform STATIC ${DEVEX_FUZZ_DIR}/fuzz_platform.cpp)
target_include_directories(devex_fuzz_platform PUBLIC ${PROJECT_SOURCE_DIR} ${DEVEX_FUZZ_DIR})
target_link_libraries(devex_fuzz_platform PUBLIC devex_core)
devex_target_warnings(devex_fuzz_platform)

if(TARGET devex_archive_writer)
  # fuzz_seeds OUTDIR: writes a seed corpus for every target into OUTDIR/<target>/.
  add_executable(fuzz_seeds ${DEVEX_FUZZ_DIR}/make_seeds.cpp)
  target_include_directories(fuzz_seeds PRIVATE ${PROJECT_SOURCE_DIR} ${DEVEX_FUZZ_DIR})
  target_link_libraries(fuzz_seeds PRIVATE devex_archive_writer devex_encoder)
  set_target_properties(fuzz_seeds PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  devex_target_warnings(fuzz_seeds)
endif()

if(DEVEX_TESTS)
  set(seed_dir ${CMAKE_BINARY_DIR}/fuzz-seeds)
  if(TARGET fuzz_seeds)
    add_test(NAME fuzz_seeds_generate COMMAND fuzz_seeds ${seed_dir})
    set_tests_properties(fuzz_seeds_generate PROPERTIES FIXTURES_SETUP fuzz_seeds)
  endif()
  foreach(target ${DEVEX_FUZZ_TARGETS})
    add_executable(replay_${target} ${DEVEX_FUZZ_DIR}/${target}.cpp ${DEVEX_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(replay_${target} PRIVATE ${DEVEX_FUZZ_LINK_${target}})
    devex_target_warnings(replay_${target})
    add_test(NAME fuzz_regressions_${target}
             COMMAND replay_${target} ${DEVEX_FUZZ_DIR}/regressions/${target})
    if(TARGET fuzz_seeds)
      add_test(NAME fuzz_seeds_${target} COMMAND replay_${target} ${seed_dir}/${target})
      set_tests_properties(fuzz_seeds_${target} PROPERTIES FIXTURES_REQUIRED fuzz_seeds)
    endif()
  endforeach()
  # The recovery mode replays the extract target's inputs.
  add_executable(replay_fuzz_recover ${DEVEX_FUZZ_DIR}/fuzz_extract.cpp ${DEVEX_FUZZ_DIR}/replay_main.cpp)
  target_compile_definitions(replay_fuzz_recover PRIVATE DEVEX_FUZZ_RECOVER)
  target_link_libraries(replay_fuzz_recover PRIVATE devex_fuzz_platform)
  devex_target_warnings(replay_fuzz_recover)
  add_test(NAME fuzz_regressions_fuzz_recover COMMAND replay_fuzz_recover ${DEVEX_FUZZ_DIR}/regressions/fuzz_extract)
  if(TARGET fuzz_seeds)
    add_test(NAME fuzz_seeds_fuzz_recover COMMAND replay_fuzz_recover ${seed_dir}/fuzz_extract)
    set_tests_properties(fuzz_seeds_fuzz_recover PROPERTIES FIXTURES_REQUIRED fuzz_seeds)
  endif()
  if(TARGET devex_encoder)
    add_executable(replay_fuzz_roundtrip ${DEVEX_FUZZ_DIR}/fuzz_roundtrip.cpp ${DEVEX_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(replay_fuzz_roundtrip PRIVATE devex_fuzz_platform devex_encoder)
    devex_target_warnings(replay_fuzz_roundtrip)
    add_test(NAME fuzz_regressions_fuzz_roundtrip
             COMMAND replay_fuzz_roundtrip ${DEVEX_FUZZ_DIR}/regressions/fuzz_roundtrip)
    if(TARGET fuzz_seeds)
      add_test(NAME fuzz_seeds_fuzz_roundtrip COMMAND replay_fuzz_roundtrip ${seed_dir}/fuzz_roundtrip)
      set_tests_properties(fuzz_seeds_fuzz_roundtrip PROPERTIES FIXTURES_REQUIRED fuzz_seeds)
    endif()
  endif()
endif()
