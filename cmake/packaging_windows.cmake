# The Windows packages: an NSIS installer (CPack's NSIS generator with the template in
# packaging/windows) and a portable .zip of the same folder. Both hold quillo.exe (and the
# command-line scanner quillo-scan.exe) with Qt's
# DLLs, its plugins and the compiler's runtime beside it, so the folder runs on a Windows
# machine with nothing else installed.

install(TARGETS quillo quillo-scan RUNTIME DESTINATION .)
# libyara is linked in; its licence asks that its notice go with the program.
install(FILES ${QUILLO_WINDOWS_DEPS}/share/licenses/yara.txt DESTINATION licenses)
foreach(dll IN LISTS QUILLO_RUNTIME_DLLS QUILLO_QT_DLLS)
  install(FILES ${QUILLO_QT_DIR}/bin/${dll} DESTINATION .)
endforeach()
foreach(plugin IN LISTS QUILLO_QT_PLUGINS)
  get_filename_component(kind ${plugin} DIRECTORY)
  install(FILES ${QUILLO_QT_DIR}/plugins/${plugin} DESTINATION ${kind})
endforeach()
install(FILES ${QUILLO_QT_TRANSLATIONS} DESTINATION translations)

set(CPACK_PACKAGE_NAME "Quillo")
set(CPACK_PACKAGE_VENDOR "Quillo Security Team")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Quillo安全卫士: 病毒扫描、隔离区、实时防护与系统清理")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Quillo")
set(CPACK_PACKAGE_FILE_NAME "Quillo-${PROJECT_VERSION}-win64-setup")
set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_SOURCE_DIR}/build/dist)
set(CPACK_STRIP_FILES ON)
set(CPACK_NSIS_EXECUTABLE makensis)
# The installer's own texts, pages and uninstaller are our template's.
list(PREPEND CMAKE_MODULE_PATH ${CMAKE_SOURCE_DIR}/packaging/windows)
set(QUILLO_ICON ${CMAKE_SOURCE_DIR}/src/app/windows/quillo.ico)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/quillo_cpack_options.cmake)
# The portable archive is named for what it is.
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "
set(QUILLO_ICON \"${QUILLO_ICON}\")
if(CPACK_GENERATOR STREQUAL \"ZIP\")
  set(CPACK_PACKAGE_FILE_NAME \"Quillo-${PROJECT_VERSION}-win64-portable\")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
")
include(CPack)
