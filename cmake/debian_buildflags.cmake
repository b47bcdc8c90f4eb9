# The compiler and linker flags a Debian package is built with, as dpkg-buildflags gives them
# (DEB_BUILD_MAINT_OPTIONS=hardening=+all unless the environment sets its own; the DEB_*_APPEND
# and DEB_*_SET variables work as in a Debian package build):
#   CPPFLAGS  -D_FORTIFY_SOURCE=2 -Wdate-time
#   CXXFLAGS  -g -O2 -fstack-protector-strong -Wformat -Werror=format-security
#   LDFLAGS   -Wl,-z,relro -Wl,-z,now
# plus position-independent executables, which g++ makes by default but another compiler may not.
# The flags come after the build type's, so their -O2 is the optimisation of the package.
#
# Paths of the build folder and the source tree are mapped to fixed names in the debugging
# information and in __FILE__: two builds of the same source in different folders make the same
# programs, byte for byte.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(FATAL_ERROR "VEXLO_DEB_HARDENING needs dpkg-buildflags (package dpkg-dev)")
endif()

set(vexlo_deb_maint_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
if(vexlo_deb_maint_options STREQUAL "")
  set(vexlo_deb_maint_options "hardening=+all")
endif()

# A cross build (cmake/debian_cross.cmake) takes the flags of its architecture.
set(vexlo_deb_host_arch_env "")
if(VEXLO_DEB_ARCH)
  set(vexlo_deb_host_arch_env DEB_HOST_ARCH=${VEXLO_DEB_ARCH})
endif()

# Sets `out` to the list of flags dpkg-buildflags gives for `kind`.
function(vexlo_deb_buildflags kind out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${vexlo_deb_maint_options}
            ${vexlo_deb_host_arch_env} ${DPKG_BUILDFLAGS} --get ${kind}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE flags
    OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  set(${out} ${flags} PARENT_SCOPE)
endfunction()

vexlo_deb_buildflags(CPPFLAGS vexlo_deb_cppflags)
vexlo_deb_buildflags(CFLAGS vexlo_deb_cflags)
vexlo_deb_buildflags(CXXFLAGS vexlo_deb_cxxflags)
vexlo_deb_buildflags(LDFLAGS vexlo_deb_ldflags)
message(STATUS "dpkg-buildflags (${vexlo_deb_maint_options}): CPPFLAGS ${vexlo_deb_cppflags}; "
               "CXXFLAGS ${vexlo_deb_cxxflags}; LDFLAGS ${vexlo_deb_ldflags}")

add_compile_options(${vexlo_deb_cppflags} "$<$<COMPILE_LANGUAGE:C>:${vexlo_deb_cflags}>"
                    "$<$<COMPILE_LANGUAGE:CXX>:${vexlo_deb_cxxflags}>")
add_link_options(${vexlo_deb_ldflags})

include(CheckPIESupported)
check_pie_supported(LANGUAGES C CXX)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# After dpkg-buildflags' own map of the working folder: the later map wins where both match.
add_compile_options(-ffile-prefix-map=${PROJECT_SOURCE_DIR}=vexlo-${PROJECT_VERSION}
                    -ffile-prefix-map=${PROJECT_BINARY_DIR}=vexlo-${PROJECT_VERSION}/build)
