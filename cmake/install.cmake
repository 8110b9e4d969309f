# Installation: the programs into bin/ and a manual page for each into
# share/man/man1/, e.g. `cmake --install build/release --prefix ~/.local`.
# A program whose target is not part of this build is left out with its page.
include(GNUInstallDirs)
foreach(program zem morvane bigrum colrank frqview zemcost)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_SOURCE_DIR}/man/${program}.1
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()

# The library: libzem.a, libzem.so with its SONAME links, zem.h, its manual
# page zem(3) beside the programs' pages, a CMake package
# (find_package(zemkit) -> zemkit::zem) and a pkg-config file (zem.pc), all
# relocatable, so an install into any prefix works from there.
include(CMakePackageConfigHelpers)
install(TARGETS zem_shared zem_static EXPORT zemkitTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/include/zem.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${CMAKE_SOURCE_DIR}/man/zem.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3)
set(zem_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/zemkit)
install(EXPORT zemkitTargets NAMESPACE zemkit:: DESTINATION ${zem_cmake_dir})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/zemkitConfig.cmake.in
  ${CMAKE_BINARY_DIR}/zemkitConfig.cmake INSTALL_DESTINATION ${zem_cmake_dir})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/zemkitConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/zemkitConfig.cmake ${CMAKE_BINARY_DIR}/zemkitConfigVersion.cmake
        DESTINATION ${zem_cmake_dir})
file(RELATIVE_PATH ZEM_PC_TO_PREFIX "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${CMAKE_SOURCE_DIR}/cmake/zem.pc.in ${CMAKE_BINARY_DIR}/zem.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/zem.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The Python module (ZEM_BUILD_PYTHON), one file that holds the library, into
# the prefix's folder for the modules of its interpreter (python/CMakeLists.txt).
if(TARGET zemkit_python)
  install(TARGETS zemkit_python LIBRARY DESTINATION ${ZEM_PYTHON_INSTALL_DIR})
endif()
