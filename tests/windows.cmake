# The Windows build's tests: the in-process test programs, run under Wine by
# ctest (the toolchain's CMAKE_CROSSCOMPILING_EMULATOR) from
# scripts/windows.sh. What needs Linux-only parts (the sandbox service, other
# accounts, terminals, POSIX permissions and signals, running programs
# through /bin/sh) is left out here by name, in one place; README.md lists it.

# Sources not built for Windows, each for the Linux-only part it needs.
set(WINDOWS_SKIPPED_SOURCES
  # child processes through POSIX signals and /bin/sh; util/process_windows.cpp has tests of its own
  util/process_test.cpp
  # pseudo-terminals and setenv
  run/runtime_test.cpp
  # the account database (getpwuid) and POSIX permission bits
  config/config_file_test.cpp
  # resource limits and POSIX permission bits
  step/params_file_test.cpp
  # the fake docker, a shell script
  cmd/run_test.cpp
  # test servers on raw POSIX sockets (api/servers.h) and the TLS helpers (openssl)
  api/signin_test.cpp
  api/envelope_test.cpp
  api/http_test.cpp
  # shellcheck and the templates' scripts through /bin/sh
  step/templates_test.cpp
)

# Tests of the programs built that are not run, as --gtest_filter patterns.
set(WINDOWS_SKIPPED_TESTS
  # the zones of the system's database through the date library (Windows carries two zones)
  TzifOffsetAt.AgreesWithTheSystemDatabase
  # POSIX permission bits: on Windows files take their folder's access
  InitTest.ReplaceKeepsTheFileMode
  InitTest.ReplaceFailureIsAPlainLineWithTheSystemText
  InitWithStore.MakesTheProjectAndTheScriptsAndNothingElse
  TokenHandler.ReplacesTheWholeFileOwnerOnly
  GetFileTest.SavesTheBodyWithTheModeLessTheUmask
  GetFileTest.OverwritesKeepingTheModeAndFollowsRedirects
  # symbolic links, which an account without privileges cannot make on Windows
  InitTest.AnExistingTemplateFolderIsRefused
  InitTest.OverrideReplacesAFileAndLeavesASymlinkTargetAlone
  InitWithStore.ALinkInEitherFolderIsRefusedBeforeAnythingIsWritten
)

foreach(folder util model term config api step run cli interceptor cmd)
  file(GLOB folder_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER folder_sources EXCLUDE REGEX "_posix_test\\.cpp$")
  foreach(skipped ${WINDOWS_SKIPPED_SOURCES})
    list(REMOVE_ITEM folder_sources ${CMAKE_CURRENT_SOURCE_DIR}/${skipped})
  endforeach()
  if(NOT folder_sources)
    continue()
  endif()
  kestrix_test_program(${folder}_tests ${folder_sources})
  target_link_libraries(${folder}_tests PRIVATE advapi32)
  list(JOIN WINDOWS_SKIPPED_TESTS ":" skipped_tests)
  add_test(NAME ${folder}_tests COMMAND ${folder}_tests "--gtest_filter=-${skipped_tests}")
  set_tests_properties(${folder}_tests PROPERTIES LABELS ${folder} TIMEOUT 600)
endforeach()

# The stand-in for docker.exe (windows/fake_docker.cpp), in a folder of its own
# beside the test programs, where util_tests finds it; the Linux build's
# Windows end-to-end tests run it too (KESTRIX_WINDOWS_FAKE_DOCKER).
add_executable(fake-docker ${CMAKE_CURRENT_SOURCE_DIR}/windows/fake_docker.cpp
                           ${PROJECT_SOURCE_DIR}/src/util/utf16_windows.cpp)
target_include_directories(fake-docker PRIVATE ${PROJECT_SOURCE_DIR}/src)
set_target_properties(fake-docker PROPERTIES OUTPUT_NAME docker
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake-docker)
add_dependencies(util_tests fake-docker)
