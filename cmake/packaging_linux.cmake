# Install rules and the Debian package (CPack DEB): `cpack -G DEB` in a release build tree
# (./package.sh uses the preset "package-linux"). Data files are in packaging/linux/.
include(GNUInstallDirs)

# The desktop entry's, AppStream's and the icon's name; it must never change once shipped.
set(QUILLO_APP_ID "com.example.quillo")
set(QUILLO_DIST_DIR "${PROJECT_SOURCE_DIR}/build/dist" CACHE PATH
  "Where the packages are written")
# The help page's links (src/CMakeLists.txt) are also the package's home page and contact.
if(NOT DEFINED QUILLO_WEBSITE)
  set(QUILLO_WEBSITE "https://www.example.com")
endif()
if(NOT DEFINED QUILLO_SUPPORT_MAIL)
  set(QUILLO_SUPPORT_MAIL "support@example.com")
endif()

set(packaging_src "${PROJECT_SOURCE_DIR}/packaging/linux")
set(packaging_out "${PROJECT_BINARY_DIR}/packaging")
set(doc_dir "${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME}")

foreach(program quillo quillo-scan)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # A stripped install also drops the compiler's notes, as Debian's own packages do.
    install(CODE "if(CMAKE_INSTALL_DO_STRIP)
      execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
        \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/${program}\"
        COMMAND_ERROR_IS_FATAL ANY)
    endif()")
  endif()
endforeach()

install(FILES "${packaging_src}/${QUILLO_APP_ID}.desktop"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
configure_file("${packaging_src}/${QUILLO_APP_ID}.metainfo.xml.in"
  "${packaging_out}/${QUILLO_APP_ID}.metainfo.xml" @ONLY)
install(FILES "${packaging_out}/${QUILLO_APP_ID}.metainfo.xml"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES "${packaging_src}/${QUILLO_APP_ID}.svg"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
configure_file("${packaging_src}/copyright.in" "${packaging_out}/copyright" @ONLY)
install(FILES "${packaging_out}/copyright" DESTINATION ${doc_dir})

# Debian wants the changelog and the manual page compressed, without a time stamp inside.
find_program(QUILLO_GZIP gzip REQUIRED)
set(packaging_outputs)
foreach(page changelog quillo.1 quillo-scan.1)
  add_custom_command(OUTPUT "${packaging_out}/${page}.gz"
    COMMAND "${QUILLO_GZIP}" -9nc "${packaging_src}/${page}" > "${packaging_out}/${page}.gz"
    DEPENDS "${packaging_src}/${page}" VERBATIM)
  list(APPEND packaging_outputs "${packaging_out}/${page}.gz")
endforeach()
install(FILES "${packaging_out}/changelog.gz" DESTINATION ${doc_dir})
install(FILES "${packaging_out}/quillo.1.gz" "${packaging_out}/quillo-scan.1.gz"
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Automatic quarantine reads the package lists (read only, never written) to leave every file
# a package installed where it is.
install(FILES "${packaging_src}/lintian-overrides" RENAME quillo
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

# Bitmap icons for menus that do not draw SVG, when librsvg's converter is there.
find_program(QUILLO_RSVG_CONVERT rsvg-convert)
if(QUILLO_RSVG_CONVERT)
  foreach(size 48 64 128 256)
    set(png "${packaging_out}/icons/${size}/${QUILLO_APP_ID}.png")
    add_custom_command(OUTPUT "${png}"
      COMMAND ${CMAKE_COMMAND} -E make_directory "${packaging_out}/icons/${size}"
      COMMAND "${QUILLO_RSVG_CONVERT}" -w ${size} -h ${size} -o "${png}"
        "${packaging_src}/${QUILLO_APP_ID}.svg"
      DEPENDS "${packaging_src}/${QUILLO_APP_ID}.svg" VERBATIM)
    list(APPEND packaging_outputs "${png}")
    install(FILES "${png}" DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
endif()
add_custom_target(quillo_packaging_files ALL DEPENDS ${packaging_outputs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Quillo")
set(CPACK_PACKAGE_CONTACT "Quillo Security Team <${QUILLO_SUPPORT_MAIL}>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_OUTPUT_FILE_PREFIX "${QUILLO_DIST_DIR}")
set(CPACK_STRIP_FILES TRUE)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${QUILLO_WEBSITE}")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface asks for a CJK face and colour emoji; Qt falls back to any font without them.
# Qt's own Chinese texts (standard buttons, file dialogs) come with its translations.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
  "fonts-wqy-microhei | fonts-noto-cjk, fonts-noto-color-emoji, qt6-translations-l10n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "desktop security suite with a Simplified Chinese interface
Quillo安全卫士 scans files against a signature database, keeps threats in a
quarantine vault from which they can be restored, and watches folders in
real time. It also cleans old temporary files, caches and the trash,
monitors the processor, memory, disks and network, and runs scheduled scans.
.
Each user's signatures, settings, logs and vault are kept in
~/.quillosecurity, which removing the package leaves in place.")
include(CPack)
