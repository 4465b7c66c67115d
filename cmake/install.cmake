# What `cmake --install` puts where (the GNU directories under the prefix), and the Debian packages
# that `cpack -G DEB` makes from it:
#   bin/aks, share/man/man1/aks.1, share/doc/aks/{README.md,LICENSE}   component aks  -> package aks
#   bin/aks_mpi                                                        component mpi  -> aks-mpi
# The manual page is made by help2man from the built program's own --help and --version (with the
# synopsis and pointers of man/aks.h2m), so the two cannot drift apart; without help2man (or in a cross build, whose program cannot run here)
# there is no manual page, and the configure step says so.
include(GNUInstallDirs)

install(TARGETS aks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT aks)
if(TARGET aks_mpi)
    install(TARGETS aks_mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi)
endif()
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT aks)

find_program(AKS_HELP2MAN help2man)
if(AKS_HELP2MAN AND NOT CMAKE_CROSSCOMPILING)
    set(aks_man ${CMAKE_CURRENT_BINARY_DIR}/aks.1)
    add_custom_command(
        OUTPUT ${aks_man}
        COMMAND ${AKS_HELP2MAN} --no-info --section=1 --source=aks
                --name "tell whether a number is prime by the Agrawal-Kayal-Saxena test"
                --include=${CMAKE_CURRENT_SOURCE_DIR}/man/aks.h2m --output=${aks_man}
                $<TARGET_FILE:aks>
        DEPENDS aks man/aks.h2m
        COMMENT "Writing the manual page aks.1 from aks --help"
        VERBATIM)
    add_custom_target(aks_man ALL DEPENDS ${aks_man})
    install(FILES ${aks_man} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT aks)
else()
    message(STATUS "help2man not found (or a cross build): no manual page")
endif()

set(CPACK_PACKAGE_NAME aks)
set(CPACK_PACKAGE_VENDOR "The aks authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "primality proofs by the Agrawal-Kayal-Saxena test, from the console or the command line")
set(CPACK_PACKAGE_CONTACT "The aks authors <aks@users.noreply.github.com>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL aks)
if(TARGET aks_mpi)
    list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_AKS_PACKAGE_NAME aks)
set(CPACK_DEBIAN_MPI_PACKAGE_NAME aks-mpi)
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "openmpi-bin")
set(CPACK_DEBIAN_PACKAGE_SECTION math)
# The shared libraries the programs link (libc, libstdc++, libgmp, libmpi) become the packages'
# dependencies, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
