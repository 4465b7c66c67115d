# What `cmake --install` puts where (the GNU directories under the prefix; LIBDIR is lib/<multiarch>
# on Debian and Ubuntu, see CMakeLists.txt), and the Debian packages that `cpack -G DEB` makes:
#   bin/aks, share/man/man1/aks.1.gz, share/doc/aks/{README.md,LICENSE}   component aks -> aks
#   bin/aks_mpi, share/man/man1/aks_mpi.1.gz                              component mpi -> aks-mpi
#   LIBDIR/libaks.a, include/aks/aks.hpp, LIBDIR/cmake/aks/ (find_package(aks), target aks::aks),
#   LIBDIR/pkgconfig/aks.pc                                               component dev -> aks-dev
# and each package's share/doc/PACKAGE/{copyright,changelog.gz}, as Debian wants them: the
# copyright in the machine-readable format, made from LICENSE, and cmake/changelog.
# The manual pages are made by help2man from each built program's own --help (with the synopsis,
# examples and pointers of man/PROGRAM.h2m), so the two cannot drift apart; without help2man (or in
# a cross build, whose programs cannot run here) there are none, and the configure step says so.
# help2man is given the version rather than reading --version, whose second line names the
# transform kernel of the CPU it runs on: the build machine's, not the reader's. The pages and the
# changelog are compressed with gzip -9n: no name or time stamp in the file, so that the same
# sources give the same package.
include(CMakePackageConfigHelpers)

install(TARGETS aks RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT aks)
if(TARGET aks_mpi)
    install(TARGETS aks_mpi RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT mpi)
endif()
install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT aks)

# The copyright file: LICENSE's holder and its text (from "Permission" on) as the Expat license,
# each line indented by one space and an empty one written " .".
file(READ LICENSE aks_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" aks_holder "${aks_license}")
set(aks_holder "${CMAKE_MATCH_1}")
string(FIND "${aks_license}" "Permission is hereby granted" aks_grant)
string(SUBSTRING "${aks_license}" ${aks_grant} -1 aks_license)
string(STRIP "${aks_license}" aks_license)
string(REPLACE "\n\n" "\n.\n" aks_license "${aks_license}")
string(REPLACE "\n" "\n " aks_license "${aks_license}")
file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: aks\n"
     "\n"
     "Files: *\n"
     "Copyright: ${aks_holder}\n"
     "License: Expat\n"
     " ${aks_license}\n")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS LICENSE)

find_program(AKS_GZIP gzip)
# aks_gzipped(FILE OUT): OUT (in the build tree) made from FILE by gzip -9n when the build runs.
function(aks_gzipped file out)
    add_custom_command(OUTPUT ${out} COMMAND ${AKS_GZIP} -9n -c ${file} > ${out} DEPENDS ${file}
                       VERBATIM)
endfunction()
# aks_package_docs(COMPONENT PACKAGE): the copyright and the changelog in PACKAGE's own folder.
function(aks_package_docs component package)
    set(dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package})
    install(FILES ${CMAKE_CURRENT_BINARY_DIR}/copyright DESTINATION ${dir} COMPONENT ${component})
    if(AKS_GZIP)
        install(FILES ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz DESTINATION ${dir}
                COMPONENT ${component})
    endif()
endfunction()
if(AKS_GZIP)
    aks_gzipped(${CMAKE_CURRENT_SOURCE_DIR}/cmake/changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
    add_custom_target(aks_changelog ALL DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
endif()
aks_package_docs(aks aks)
aks_package_docs(dev aks-dev)
if(TARGET aks_mpi)
    aks_package_docs(mpi aks-mpi)
endif()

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
if(AKS_HELP2MAN AND AKS_GZIP AND NOT CMAKE_CROSSCOMPILING)
    # aks_man_page(PROGRAM COMPONENT NAME): PROGRAM.1.gz from PROGRAM --help.
    function(aks_man_page program component name)
        set(page ${CMAKE_CURRENT_BINARY_DIR}/${program}.1)
        add_custom_command(
            OUTPUT ${page}
            COMMAND ${AKS_HELP2MAN} --no-info --section=1 --source=aks --name ${name}
                    "--version-string=${program} ${PROJECT_VERSION}"
                    --include=${CMAKE_CURRENT_SOURCE_DIR}/man/${program}.h2m --output=${page}
                    $<TARGET_FILE:${program}>
            DEPENDS ${program} man/${program}.h2m
            COMMENT "Writing the manual page ${program}.1 from ${program} --help"
            VERBATIM)
        aks_gzipped(${page} ${page}.gz)
        add_custom_target(${program}_man ALL DEPENDS ${page}.gz)
        install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${component})
    endfunction()
    aks_man_page(aks aks "tell whether a number is prime by the Agrawal-Kayal-Saxena test")
    if(TARGET aks_mpi)
        aks_man_page(aks_mpi mpi
                     "the Agrawal-Kayal-Saxena test of aks over the processes of an MPI job")
    endif()
else()
    message(STATUS "help2man or gzip not found (or a cross build): no manual pages")
endif()

set(CPACK_PACKAGE_NAME aks)
set(CPACK_PACKAGE_VENDOR "The aks authors")
set(CPACK_PACKAGE_CONTACT "The aks authors <aks@users.noreply.github.com>")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL aks dev)
if(TARGET aks_mpi)
    list(APPEND CPACK_COMPONENTS_ALL mpi)
endif()
# The programs go into the packages without their symbols, as Debian wants them.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION math)
# Each package's description: its own synopsis, then the extended text. No package-wide
# CPACK_PACKAGE_DESCRIPTION_SUMMARY: CPack would put it before each as a synopsis shared by all.
set(CPACK_DEBIAN_AKS_PACKAGE_NAME aks)
set(CPACK_DEBIAN_AKS_DESCRIPTION
    "primality proofs by the Agrawal-Kayal-Saxena test
aks tells whether an integer is prime by the deterministic Agrawal-Kayal-Saxena
test, in the form first published (2002), the Annals of Mathematics form
(2004) or a fast form. It runs as an interactive console, or on the command
line for numbers given as arguments or on standard input, in decimal or as
expressions such as 2^127-1, with a verdict by the exit status, JSON output,
checkpoints to resume long proofs from and an estimate of a proof's time.")
set(CPACK_DEBIAN_MPI_PACKAGE_NAME aks-mpi)
# aks as well: the README its manual page points to, and aks to resume a checkpoint on one machine.
set(CPACK_DEBIAN_MPI_PACKAGE_DEPENDS "aks (= ${PROJECT_VERSION}), openmpi-bin")
set(CPACK_DEBIAN_MPI_DESCRIPTION
    "Agrawal-Kayal-Saxena primality proofs over the ranks of an MPI job
aks_mpi takes the command line of aks and shares the congruences of each proof
out over the processes of an MPI job, started by mpiexec on one machine or
several, each rank on its own threads. Rank 0 writes the same answers, JSON
and checkpoints as aks, and a rank that stops answering has its work done by
the others.")
# The static library and its headers; programs built with it link GMP's development files.
set(CPACK_DEBIAN_DEV_PACKAGE_NAME aks-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "libgmp-dev")
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "static library for Agrawal-Kayal-Saxena primality proofs in C++
The aks library proves one number at a time by the Agrawal-Kayal-Saxena test
from a C++20 program: aks::prove takes the number as text or as an integer,
the form, the threads, a checkpoint file, a progress callback and a stop
token, and returns the verdict with the parameters of the stage that decided
it. The package holds the static library libaks.a, its header <aks/aks.hpp>,
a CMake package (find_package(aks), target aks::aks) and a pkg-config file.")
# The shared libraries the programs link (libc, libstdc++, libgmp, libmpi) become the packages'
# dependencies, as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
