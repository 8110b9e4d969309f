# Installation: the four programs into bin/ and a manual page for each into
# share/man/man1/, e.g. `cmake --install build/release --prefix ~/.local`.
# A program whose target is not part of this build is left out with its page.
include(GNUInstallDirs)
foreach(program zem morvane bigrum colrank)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_SOURCE_DIR}/man/${program}.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
