# The package a person downloads: the window, the console front-end and the
# README's section for people as plain text, in one ZIP.
#   cmake --build --preset mingw-i686 --target package
# makes quenlow-1.00-win32.zip in the build folder (win64 for x86_64).

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QUENLOW_PACKAGE_SYSTEM win32)
else()
  set(QUENLOW_PACKAGE_SYSTEM win64)
endif()

# Made again whenever the README changes, so the guide in the package is
# the one in the tree.
set(QUENLOW_GUIDE ${CMAKE_BINARY_DIR}/README.txt)
add_custom_command(
  OUTPUT ${QUENLOW_GUIDE}
  COMMAND ${CMAKE_COMMAND} -DREADME=${CMAKE_SOURCE_DIR}/README.md -DOUT=${QUENLOW_GUIDE}
          -DVERSION=${QUENLOW_DISPLAY_VERSION}
          -P ${CMAKE_SOURCE_DIR}/cmake/readme-guide.cmake
  DEPENDS ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/cmake/readme-guide.cmake
  COMMENT "The user's guide from README.md")
add_custom_target(quenlow-guide ALL DEPENDS ${QUENLOW_GUIDE})

install(TARGETS quenlow quenlow-cli RUNTIME DESTINATION .)
install(FILES ${QUENLOW_GUIDE} DESTINATION .)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME quenlow)
set(CPACK_PACKAGE_VERSION ${QUENLOW_DISPLAY_VERSION})
set(CPACK_PACKAGE_FILE_NAME quenlow-${QUENLOW_DISPLAY_VERSION}-${QUENLOW_PACKAGE_SYSTEM})
# The three files at the top of the archive: unpacked anywhere, they are
# what a person looks for.
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
# Only what install() names above, never the test programs.
set(CPACK_COMPONENTS_ALL_IN_ONE_PACKAGE ON)
include(CPack)
