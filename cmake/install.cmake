# What `cmake --install` puts where (the GNU directories under the prefix), and the Debian packages
# that `cpack -G DEB` makes from it:
#   bin/aks, share/man/man1/aks.1, share/doc/aks/{README.md,LICENSE}   component aks -> package aks
#   bin/aks_mpi, share/man/man1/aks_mpi.1                              component mpi -> aks-mpi
#   lib/libaks.a, include/aks/aks.hpp, lib/cmake/aks/ (find_package(aks), target aks::aks),
#   lib/pkgconfig/aks.pc                                               component dev -> aks-dev
# The manual pages are made by help2man from each built program's own --help and --version (with
# the synopsis and pointers of man/PROGRAM.h2m), so the two cannot drift apart; without help2man
# (or in a cross build, whose programs cannot run here) there are none, and the configure step says
# so.
include(CMakePackageConfigHelpers)

install(TARGETS aks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT aks)
if(TARGET aks_mpi)
    install(TARGETS aks_mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi)
endif()
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT aks)

# The library: static, so that a program built against it needs nothing of this project at run
# time; its users link GMP (where this build has it) and the threads library with it.
install(TARGETS aks_lib EXPORT aksTargets ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(DIRECTORY include/aks DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT aksTargets NAMESPACE aks:: FILE aksTargets.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/aks COMPONENT dev)
configure_package_config_file(cmake/aksConfig.cmake.in ${CMAKE_CURRENT_BINARY_DIR}/aksConfig.cmake
                              INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/aks)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/aksConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/aksConfig.cmake
              ${CMAKE_CURRENT_BINARY_DIR}/aksConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/aks COMPONENT dev)
# pkg-config: prefix is the one installed into, known only at install time (cmake --install
# --prefix DIR), so the file is written then, from a template filled in here with all the rest.
# Cflags carry -std=c++20, which the header needs (std::stop_token) and older compilers do not
# default to.
set(AKS_PC_LIBS "-laks")
if(AKS_HAVE_GMP)
    string(APPEND AKS_PC_LIBS " -lgmpxx -lgmp")
endif()
set(AKS_PC_PREFIX "@AKS_PC_PREFIX@")  # left for the install step
foreach(dir INCLUDEDIR LIBDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
        set(AKS_PC_${dir} "${CMAKE_INSTALL_${dir}}")
    else()
        set(AKS_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
endforeach()
configure_file(cmake/aks.pc.in ${CMAKE_CURRENT_BINARY_DIR}/aks.pc.in @ONLY)
install(CODE "set(AKS_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
              configure_file(${CMAKE_CURRENT_BINARY_DIR}/aks.pc.in ${CMAKE_CURRENT_BINARY_DIR}/aks.pc
                             @ONLY)"
        COMPONENT dev)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/aks.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

find_program(AKS_HELP2MAN help2man)
if(AKS_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    # aks_man_page(PROGRAM COMPONENT NAME): PROGRAM.1 from PROGRAM --help.
    function(aks_man_page program component name)
        set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
        add_custom_command(
            OUTPUT ${page}
            COMMAND ${AKS_HELP2MAN} --no-info --section=1 --source=aks --name ${name}
                    --include=${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.h2m --output=${page}
                    $<TARGET_FILE:${program}>
            DEPENDS ${program} man/${program}.h2m
            COMMENT "Writing the manual page ${program}.1 from ${program} --help"
            VERBATIM)
        add_custom_target(${program}_man ALL DEPENDS ${page})
        install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endfunction()
    aks_man_page(aks aks "tell whether a number is prime by the Agrawal-Kayal-Saxena test")
    if(TARGET aks_mpi)
        aks_man_page(aks_mpi mpi
                     "the Agrawal-Kayal-Saxena test of aks over the processes of an MPI job")
    endif()
else()
    message(STATUS "help2man not found (or a cross build): no manual pages")
endif()

set(CPACK_PACKAGE_NAME aks)
set(CPACK_PACKAGE_VENDOR "The aks authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "primality proofs by the Agrawal-Kayal-Saxena test, from the console or the command line")
set(CPACK_PACKAGE_CONTACT "The aks authors <aks@users.noreply.github.com>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL aks dev)
if(TARGET aks_mpi)
    list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_AKS_PACKAGE_NAME aks)
set(CPACK_DEBIAN_MPI_PACKAGE_NAME aks-mpi)
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "openmpi-bin")
# The static library and its headers; programs built with it link GMP's development files.
set(CPACK_DEBIAN_DEV_PACKAGE_NAME aks-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libgmp-dev")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
# The shared libraries the programs link (libc, libstdc++, libgmp, libmpi) become the packages'
# dependencies, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
