# The Windows cross-build (preset "windows"): what of the platform layer builds for Windows
# today, and its tests, run under Wine. The dependencies come from build/windows-deps
# (scripts/setup.sh windows); nothing is taken from the Linux system's include folders.
#
# Built so far: the platform sources that need no Windows half (results, text, JSON, workers,
# processor budget, desktop entries) and the Windows halves in src/platform/win (digests, local
# time, the console, failure traces, known folders, metrics). The Windows half of the other
# interfaces, the engines and their tests are still to come.

find_package(re2 CONFIG REQUIRED)
find_package(GTest CONFIG REQUIRED)
find_package(Threads REQUIRED)
add_library(quillo_json_headers INTERFACE)
target_include_directories(quillo_json_headers SYSTEM INTERFACE ${QUILLO_WINDOWS_DEPS}/include)
add_library(nlohmann_json::nlohmann_json ALIAS quillo_json_headers)

set(src ${CMAKE_SOURCE_DIR}/src)
add_library(quillo_platform STATIC
  ${src}/platform/cpu_budget.cpp
  ${src}/platform/desktop_entry.cpp
  ${src}/platform/json_file.cpp
  ${src}/platform/metrics.cpp
  ${src}/platform/result.cpp
  ${src}/platform/text_case.cpp
  ${src}/platform/worker.cpp
  ${src}/platform/win/console_win.cpp
  ${src}/platform/win/digest_win.cpp
  ${src}/platform/win/failure_trace_win.cpp
  ${src}/platform/win/known_folders_win.cpp
  ${src}/platform/win/time_format_win.cpp
  ${src}/platform/win/win_util.cpp
  ${src}/platform/win/windows_metrics.cpp
)
target_include_directories(quillo_platform PUBLIC ${src})
target_link_libraries(quillo_platform PUBLIC nlohmann_json::nlohmann_json Threads::Threads
  PRIVATE bcrypt shell32 ole32 uuid advapi32 iphlpapi ntdll)

if(QUILLO_BUILD_TESTS)
  enable_testing()
  set(tests ${CMAKE_SOURCE_DIR}/tests)
  add_executable(windows_platform_test ${tests}/platform/worker_test.cpp)
  target_include_directories(windows_platform_test PRIVATE ${tests})
  target_link_libraries(windows_platform_test PRIVATE quillo_platform GTest::gtest_main)
  add_test(NAME windows_platform_test COMMAND windows_platform_test)
  set_tests_properties(windows_platform_test PROPERTIES LABELS windows TIMEOUT 300)

  add_executable(windows_system_test ${tests}/platform/windows/system_win_test.cpp)
  target_include_directories(windows_system_test PRIVATE ${tests})
  target_link_libraries(windows_system_test PRIVATE quillo_platform GTest::gtest_main)
  add_test(NAME windows_system_test COMMAND windows_system_test)
  set_tests_properties(windows_system_test PROPERTIES LABELS windows TIMEOUT 300)
endif()
